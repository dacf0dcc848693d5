// The list answer on any body, fed in pieces of any size as it arrives: the
// same names and errors as reading the whole value first and checking its
// types after. The first byte sets the size of the pieces.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/answers.h"
#include "formats/json.h"
#include "text/shown_name.h"

namespace {

// The slow reference for decodeFileList: it builds the whole value first and checks types after. A
// wrong element drops the names gathered before it, because decodeFileList also leaves none on
// failure.
Status readWhole(std::string_view body, std::vector<std::string>* names) {
  json::Value list;
  if (Status st = json::parseFirst(body, &list); !st.ok()) return st;
  if (list.type != json::Type::Array && list.type != json::Type::Null) {
    return Status::error(std::string("cannot decode ") + json::typeName(list.type) +
                         " as a list of file names");
  }
  for (json::Value& item : list.items) {
    if (item.type != json::Type::String && item.type != json::Type::Null) {
      names->clear();
      return Status::error(std::string("cannot decode ") + json::typeName(item.type) +
                           " as a file name");
    }
    // A null element gets this far too and counts as the empty name, so it still takes its place
    // in the order.
    names->push_back(std::move(item.text));
  }
  return Status();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // 0 feeds the body whole; else pieces of 1 to 255 bytes.
  const size_t piece = data[0] == 0 ? size : data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  ListedNames names;
  ListAnswerDecoder decoder(&names);
  Status st;
  for (size_t at = 0; at < body.size() && st.ok(); at += piece) {
    st = decoder.feed(body.substr(at, piece));
  }
  if (st.ok()) st = decoder.finish();
  std::vector<std::string> expected;
  Status want = readWhole(body, &expected);
  if (st.ok() != want.ok() || st.message() != want.message() || names.size() != expected.size()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const ListedName name = names[i];
    const std::string& whole = expected[i];
    // An over-long name keeps a head of at most kShownNameBytes.
    const bool cut = whole.size() > kMaxNameBytes;
    if (name.length != whole.size() || whole.compare(0, name.text.size(), name.text) != 0 ||
        (cut ? name.text.size() > kShownNameBytes : name.text != whole)) {
      __builtin_trap();
    }
  }
  return 0;
}
