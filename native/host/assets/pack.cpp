// varnok-pack: compiles a directory of page files into a C++ asset table (brotli, sorted by path).
//
//   varnok-pack [--symbol NAME] [--quality Q] [--piece BYTES] [--depfile FILE] DIR OUT.cpp
//
// OUT.cpp defines `varnok::host::AssetTable NAME()` (default webAssets), quality defaults to 11. The
// bytes are emitted as string literals with octal escapes: g++ compiles those about four times faster,
// in under half the memory, than brace lists of numbers.
#include <brotli/encode.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "assets/mime.h"

namespace fs = std::filesystem;
using varnok::host::assetPathOf;
using varnok::host::mimeTypeFor;

namespace {

struct Options {
  std::string symbol = "webAssets";
  int quality = 11;
  // Under the 16380 bytes MSVC allows per literal and clang's 65536 -Woverlength-strings limit.
  std::size_t piece = 16000;
  fs::path depfile;
  fs::path input;
  fs::path output;
};

struct Entry {
  std::string path;  // "/fonts/x.woff2"
  fs::path file;
  std::size_t size = 0;
  std::string brotli;
};

constexpr std::string_view usage =
    "usage: varnok-pack [--symbol NAME] [--quality 0-11] [--piece BYTES] [--depfile FILE] DIR OUT.cpp";

bool isIdentifier(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return !s.empty() && alpha(s[0]) &&
         std::ranges::all_of(s, [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

template <typename T>
bool parseNumber(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

Options parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--symbol" && hasValue) {
      o.symbol = argv[++i];
      if (!isIdentifier(o.symbol)) throw std::invalid_argument("bad --symbol");
    } else if (arg == "--quality" && hasValue) {
      if (!parseNumber(argv[++i], o.quality) || o.quality < BROTLI_MIN_QUALITY || o.quality > BROTLI_MAX_QUALITY) {
        throw std::invalid_argument("bad --quality");
      }
    } else if (arg == "--piece" && hasValue) {
      if (!parseNumber(argv[++i], o.piece) || o.piece == 0) throw std::invalid_argument("bad --piece");
    } else if (arg == "--depfile" && hasValue) {
      o.depfile = argv[++i];
    } else if (arg.starts_with("-")) {
      throw std::invalid_argument("unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) throw std::invalid_argument("expected DIR and OUT.cpp");
  o.input = positional[0];
  o.output = positional[1];
  return o;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::move(bytes).str();
}

std::string compress(const std::string& bytes, int quality, std::string_view mime) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) throw std::runtime_error("file too large to compress");  // no bound exists
  std::size_t size = out.size();
  const auto mode = mime.starts_with("text/") ? BROTLI_MODE_TEXT
                    : mime == "font/woff2"    ? BROTLI_MODE_FONT
                                              : BROTLI_MODE_GENERIC;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

std::vector<Entry> collect(const fs::path& root) {
  if (!fs::is_regular_file(root / "index.html")) {
    throw std::runtime_error(root.string() + " has no index.html (build the page first)");
  }
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    Entry e;
    e.path = '/';  // appended, not "/" + ...: g++ 12 warns falsely (-Wrestrict) on that form
    e.path += item.path().lexically_relative(root).generic_string();
    e.file = item.path();
    // A file the lookup could never answer with its own name would be dead weight in the binary.
    if (assetPathOf(e.path) != e.path) throw std::runtime_error("cannot serve a file named " + e.path);
    entries.push_back(std::move(e));
  }
  std::ranges::sort(entries, {}, &Entry::path);  // the lookup binary-searches
  return entries;
}

// Text of a C++ string literal holding exactly `bytes`, broken into lines of about `width` columns.
void appendLiteral(std::string& out, std::string_view bytes, std::string_view indent, std::size_t width = 100) {
  out += '"';
  std::size_t column = indent.size() + 1;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // '?' is escaped so no run of characters reads as a trigraph to older compilers.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += ch;
      column += 1;
    } else {
      // Always three digits: an octal escape ends after three, so the next character is safe.
      const char esc[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                          static_cast<char>('0' + (c & 7))};
      out.append(esc, sizeof esc);
      column += sizeof esc;
    }
    if (column >= width) {
      out += "\"\n";
      out += indent;
      out += '"';
      column = indent.size() + 1;
    }
  }
  out += '"';
}

std::string generate(const std::vector<Entry>& entries, const Options& o) {
  std::string out;
  out += "// Generated by varnok-pack; rebuilt from the page's files at every build, do not edit.\n";
  out += "#include \"assets/asset_table.h\"\n\nnamespace varnok::host {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view stream = entries[i].brotli;
    out += "// " + std::to_string(i) + ": " + std::to_string(entries[i].size) + " bytes, " +
           std::to_string(stream.size()) + " compressed\n";
    out += "constexpr std::string_view pieces" + std::to_string(i) + "[] = {\n";
    for (std::size_t at = 0; at < stream.size() || at == 0; at += o.piece) {
      const auto piece = stream.substr(at, o.piece);
      out += "    {";
      appendLiteral(out, piece, "     ");
      out += ",\n     " + std::to_string(piece.size()) + "},\n";
    }
    out += "};\n\n";
  }
  out += "constexpr PackedAsset table[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "    {";
    appendLiteral(out, entries[i].path, "     ", 1000);
    out += ", ";
    appendLiteral(out, mimeTypeFor(entries[i].path), "     ", 1000);
    out += ", " + std::to_string(entries[i].size) + ", pieces" + std::to_string(i) + "},\n";
  }
  out += "};\n\n}  // namespace\n\nAssetTable " + o.symbol + "() { return table; }\n\n";
  out += "}  // namespace varnok::host\n";
  return out;
}

// Make-style escaping of a path in a depfile.
std::string depPath(const fs::path& p) {
  std::string out;
  for (const char c : fs::absolute(p).generic_string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "varnok-pack: " << e.what() << "\n" << usage << "\n";
    return 2;
  }
  try {
    auto entries = collect(options.input);
    for (auto& e : entries) {
      const std::string bytes = readFile(e.file);
      e.size = bytes.size();
      e.brotli = compress(bytes, options.quality, mimeTypeFor(e.path));
    }
    writeFile(options.output, generate(entries, options));
    if (!options.depfile.empty()) {
      std::string deps = depPath(options.output) + ":";
      for (const auto& e : entries) deps += " \\\n  " + depPath(e.file);
      writeFile(options.depfile, deps + "\n");
    }
  } catch (const std::exception& e) {
    std::cerr << "varnok-pack: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
