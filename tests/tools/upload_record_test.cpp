// The bundled server's reader of an upload's record: the name and the
// content decoded alike in pieces of any size, and a record that lacks a
// member, carries broken base64, is no object, is cut or has something
// after it refused.
#include "upload_record.h"

#include <gtest/gtest.h>

namespace {

Status readRecord(const std::string& body, size_t piece, std::string* name, std::string* content) {
  UploadRecordReader reader;
  content->clear();
  for (size_t i = 0; i < body.size(); i += piece) {
    if (Status st = reader.feed(std::string_view(body).substr(i, piece), content); !st.ok()) {
      return st;
    }
  }
  // A record cut short shows only here, since each piece before the cut was valid.
  Status st = reader.finish();
  *name = reader.name();
  return st;
}

TEST(UploadRecord, DecodesInAnyPieces) {
  const std::string body = R"({"name":"a\u0026b.txt","content":"aGVsbG8gd29ybGQ="})";
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    std::string name, content;
    ASSERT_TRUE(readRecord(body, piece, &name, &content).ok()) << piece;
    EXPECT_EQ(name, "a&b.txt");
    EXPECT_EQ(content, "hello world");
  }
}

TEST(UploadRecord, RefusesBrokenRecords) {
  for (const std::string body :
       {R"({"name":"a"})", R"({"name":"a","content":"Zg"})", R"({"name":"a","content":"Zg=="} x)",
        R"(["a"])", R"({"name":"a","content":"Zg==")"}) {
    std::string name, content;
    EXPECT_FALSE(readRecord(body, 3, &name, &content).ok()) << body;
  }
}

}  // namespace
