// Writes what scripts/bench needs for its cases in one pass, so that even a
// hundred thousand files take seconds rather than a process per file.
//
//   bench-prepare many COUNT PREFIX URL KEY DATA ANSWERS
//     COUNT files of 4 KiB of random bytes, named PREFIX, a number padded to
//     the width of COUNT, and ".bin": the file itself in DATA/files/, the
//     upload body ferry sends for it in DATA/bodies/NAME.json, the fetch
//     answer (its content as one JSON text) in ANSWERS/NAME unless ANSWERS
//     is "-", the list of all names in DATA/list.json, and curl -K configs
//     of the raw transfer: DATA/up.curl (every upload) and DATA/down.curl
//     (the list, then each fetch and its DELETE).
//   bench-prepare names COUNT LENGTH OUT
//     A list answer of COUNT distinct names of LENGTH bytes each ("n", a
//     padded number, ".bin") in OUT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 4096;

std::string base64(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < size) {
    unsigned v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// One file written whole; any failure ends the program, which has no
// partial result worth keeping.
void writeFile(const fs::path& path, std::string_view content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

class Appender {
 public:
  explicit Appender(const fs::path& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (f_ == nullptr) fail();
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  ~Appender() {
    if (std::fclose(f_) != 0) fail();
  }
  void add(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) fail();
  }

 private:
  [[noreturn]] void fail() const {
    std::perror(path_.c_str());
    std::exit(1);
  }
  fs::path path_;
  FILE* f_;
};

// Contents that neither compress nor repeat, made fast: a generator seeded
// from the system's random source (reading that source itself costs more
// than the rest of the preparation).
class Bytes {
 public:
  Bytes() : engine_(std::random_device{}()) {}
  const unsigned char* next() {
    for (size_t i = 0; i < kFileSize; i += sizeof(uint64_t)) {
      const uint64_t v = engine_();
      std::memcpy(block_ + i, &v, sizeof v);
    }
    return block_;
  }

 private:
  std::mt19937_64 engine_;
  unsigned char block_[kFileSize];
};

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

std::string padded(size_t value, size_t width) {
  std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

int many(size_t count, const std::string& prefix, const std::string& url, const std::string& key,
         const fs::path& data, const std::string& answers) {
  fs::create_directories(data / "files");
  fs::create_directories(data / "bodies");
  if (answers != "-") fs::create_directories(answers);
  Bytes bytes;
  const std::string auth = "header = \"Authorization: Bearer " + key + "\"\n";
  const std::string none = "output = \"/dev/null\"\n";
  Appender list(data / "list.json");
  Appender up(data / "up.curl");
  Appender down(data / "down.curl");
  down.add("url = \"" + url + "\"\n" + auth + none);
  list.add("[");
  const size_t width = std::to_string(count).size();
  for (size_t i = 1; i <= count; ++i) {
    const std::string name = join({prefix, padded(i, width), ".bin"});
    const unsigned char* content = bytes.next();
    const std::string encoded = base64(content, kFileSize);
    writeFile(data / "files" / name, {reinterpret_cast<const char*>(content), kFileSize});
    const fs::path body = data / "bodies" / join({name, ".json"});
    writeFile(body, join({"{\"name\":\"", name, "\",\"content\":\"", encoded, "\"}"}));
    if (answers != "-") writeFile(fs::path(answers) / name, join({"\"", encoded, "\""}));
    list.add(join({i > 1 ? ",\"" : "\"", name, "\""}));
    up.add(join({i > 1 ? "next\n" : "", "url = \"", url, "\"\nrequest = \"POST\"\n", auth,
                 "header = \"Content-Type: application/json\"\nheader = \"Expect:\"\n",
                 "data-binary = \"@", body.string(), "\"\n", none}));
    const std::string target = join({"url = \"", url, "/", name, "\"\n"});
    down.add(join(
        {"next\n", target, auth, none, "next\n", target, "request = \"DELETE\"\n", auth, none}));
  }
  list.add("]\n");
  return 0;
}

int names(size_t count, size_t length, const fs::path& out) {
  const std::string suffix = ".bin";
  const size_t digits = std::to_string(count > 0 ? count - 1 : 0).size();
  if (length < 1 + digits + suffix.size()) {
    std::fprintf(stderr, "bench-prepare: %zu names need at least %zu bytes each\n", count,
                 1 + digits + suffix.size());
    return 2;
  }
  Appender list(out);
  std::string chunk = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) chunk += ',';
    chunk.append("\"n").append(padded(i, length - 1 - suffix.size())).append(suffix).append("\"");
    if (chunk.size() > (1 << 20)) {
      list.add(chunk);
      chunk.clear();
    }
  }
  list.add(chunk + "]\n");
  return 0;
}

bool number(const char* text, size_t* value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  size_t count = 0;
  size_t length = 0;
  if (mode == "many" && argc == 8 && number(argv[2], &count)) {
    return many(count, argv[3], argv[4], argv[5], argv[6], argv[7]);
  }
  if (mode == "names" && argc == 5 && number(argv[2], &count) && number(argv[3], &length)) {
    return names(count, length, argv[4]);
  }
  std::fputs(
      "usage: bench-prepare many COUNT PREFIX URL KEY DATA ANSWERS\n"
      "       bench-prepare names COUNT LENGTH OUT\n",
      stderr);
  return 2;
}
