/*
 * Holds the ordered table of file signatures and the check functions for formats that a fixed byte
 * pattern cannot describe. Plain entries carry bytes at an offset, some with a mask; the others
 * point to a function that receives the whole content. Readers take the first entry that matches,
 * so the order of the table is part of its meaning.
 */
#include "revision/infer/signatures.h"

#include <cstdint>

namespace vesk::revision {
namespace {

using namespace std::string_view_literals;

// Reads a byte as unsigned. Where `char` is signed, 0xFF would otherwise be -1, fail comparisons
// with 0xFF and spread its sign bits through the shifts below.
uint8_t at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Skips leading ASCII white space and a UTF-8 byte-order mark.
std::string_view trim_start(std::string_view s) {
  // The mark is removed once and only at the very start, before the white space.
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
  return s;
}

// Only `s` is folded to lower case, so `prefix` must already be lower case.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_html(std::string_view s) {
  s = trim_start(s);
  for (auto tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv, "<script"sv, "<iframe"sv,
                   "<title"sv, "<table"sv, "<!--"sv}) {
    if (starts_with_ignoring_case(s, tag)) return true;
  }
  return false;
}

bool is_xml(std::string_view s) { return trim_start(s).starts_with("<?xml"); }

// A DOS header whose e_lfanew points at a "PE\0\0" signature inside the content.
bool is_portable_executable(std::string_view s) {
  // The 64-byte minimum makes bytes 60 to 63 readable and keeps `s.size() - 4` below from
  // wrapping.
  if (s.size() < 64 || !s.starts_with("MZ")) return false;
  // The offset is little-endian: bytes 80 00 00 00 give 128. The top byte is widened before its
  // shift because a value of 0x80 or more would not fit a signed int.
  uint32_t pe = at(s, 60) | (at(s, 61) << 8) | (at(s, 62) << 16) | (static_cast<uint32_t>(at(s, 63)) << 24);
  // Subtracting from the size, not adding to `pe`, avoids a 32-bit wrap when `pe` is close to its
  // maximum.
  return pe <= s.size() - 4 && s.substr(pe, 4) == "PE\0\0"sv;
}

// "BM", then the file size and two reserved 16-bit fields that are zero.
bool is_bitmap(std::string_view s) {
  return s.size() >= 14 && s.starts_with("BM") && at(s, 6) == 0 && at(s, 7) == 0 && at(s, 8) == 0 &&
         at(s, 9) == 0;
}

// Accepts either an ID3v2 tag of major version 2 to 4 with revision 0, or a bare MPEG audio frame.
bool is_mp3(std::string_view s) {
  if (s.size() >= 10 && s.starts_with("ID3") && at(s, 3) >= 2 && at(s, 3) <= 4 && at(s, 4) == 0) {
    return true;
  }
  // A frame starts with eleven set bits, and its two layer bits must not both be zero, a reserved
  // value. FF FB passes: FB & E0 is E0 and FB & 06 is 02. A JPEG's FF D8 fails, as D8 & E0 is C0.
  return s.size() >= 3 && at(s, 0) == 0xFF && (at(s, 1) & 0xE0) == 0xE0 && (at(s, 1) & 0x06) != 0;
}

// The fourth byte is the compression level, a digit from '1' to '9'.
bool is_bzip2(std::string_view s) { return s.size() >= 4 && s.starts_with("BZh") && s[3] >= '1' && s[3] <= '9'; }

// Three letters alone could easily open ordinary text, so the version byte must also lie between 1
// and 50, which excludes letters.
bool is_flash(std::string_view s) {
  return s.size() >= 4 && (s.starts_with("FWS") || s.starts_with("CWS") || s.starts_with("ZWS")) &&
         at(s, 3) >= 1 && at(s, 3) <= 50;
}

// Narrow entries must precede broad ones: "ftypheic" and "ftypavif" come before the plain "ftyp"
// of MP4, which would claim both. XML before HTML makes a page that opens with an XML declaration
// text/xml. Patterns containing NUL need the `sv` suffix, since a plain literal ends at its first
// NUL; "\0asm" would become empty and match everything. Literals such as "\x7F" "ELF" are split
// because E is a hex digit and would extend the escape.
constexpr ContentSignature kSignatures[] = {
    // Text kinds: content that matches them is judged as text.
    {"text/x-shellscript", 0, "#!"},
    {"text/xml", 0, {}, {}, is_xml},
    {"text/html", 0, {}, {}, is_html},
    // Executables and object code.
    {"application/x-executable", 0, "\x7F" "ELF"},
    {"application/vnd.microsoft.portable-executable", 0, {}, {}, is_portable_executable},
    {"application/x-mach-binary", 0, "\xFE\xED\xFA\xCE"},
    {"application/x-mach-binary", 0, "\xFE\xED\xFA\xCF"},
    {"application/x-mach-binary", 0, "\xCE\xFA\xED\xFE"},
    {"application/x-mach-binary", 0, "\xCF\xFA\xED\xFE"},
    {"application/java", 0, "\xCA\xFE\xBA\xBE"},
    {"application/wasm", 0, "\0asm"sv},
    {"application/vnd.android.dex", 0, "dex\n"},
    {"application/x-unix-archive", 0, "!<arch>\n"},
    {"application/x-rpm", 0, "\xED\xAB\xEE\xDB"},
    // Images.
    {"image/png", 0, "\x89PNG\r\n\x1A\n"},
    {"image/jpeg", 0, "\xFF\xD8\xFF"},
    {"image/gif", 0, "GIF87a"},
    {"image/gif", 0, "GIF89a"},
    {"image/bmp", 0, {}, {}, is_bitmap},
    {"image/tiff", 0, "II*\0"sv},
    {"image/tiff", 0, "MM\0*"sv},
    {"image/webp", 0, "RIFF????WEBP", "xxxx????xxxx"},
    {"image/x-icon", 0, "\0\0\1\0"sv},
    {"image/vnd.adobe.photoshop", 0, "8BPS\0"sv},
    {"image/heif", 4, "ftypheic"},
    {"image/avif", 4, "ftypavif"},
    {"image/jxl", 0, "\xFF\x0A"},
    {"image/jp2", 0, "\0\0\0\x0CjP  "sv},
    {"image/x-icns", 0, "icns"},
    // Video.
    {"video/mp4", 4, "ftyp"},
    {"video/x-msvideo", 0, "RIFF????AVI ", "xxxx????xxxx"},
    {"video/x-matroska", 0, "\x1A\x45\xDF\xA3"},
    {"video/x-flv", 0, "FLV\x01"},
    {"video/mpeg", 0, "\0\0\x01\xBA"sv},
    {"application/x-shockwave-flash", 0, {}, {}, is_flash},
    // Audio.
    {"audio/mpeg", 0, {}, {}, is_mp3},
    {"audio/x-wav", 0, "RIFF????WAVE", "xxxx????xxxx"},
    {"audio/aiff", 0, "FORM????AIFF", "xxxx????xxxx"},
    {"audio/ogg", 0, "OggS"},
    {"audio/x-flac", 0, "fLaC"},
    {"audio/midi", 0, "MThd\0\0\0\x06"sv},
    {"audio/amr", 0, "#!AMR"},
    // Fonts.
    {"font/woff", 0, "wOFF"},
    {"font/woff2", 0, "wOF2"},
    {"font/ttf", 0, "\0\1\0\0\0"sv},
    {"font/otf", 0, "OTTO"},
    // Documents and e-books.
    {"application/pdf", 0, "%PDF-"},
    {"application/x-ole-storage", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
    {"application/x-mobipocket-ebook", 60, "BOOKMOBI"},
    {"application/vnd.ms-cab-compressed", 0, "MSCF\0\0\0\0"sv},
    {"application/vnd.sqlite3", 0, "SQLite format 3\0"sv},
    // Archives and compressed data (office documents and e-books are zip files).
    {"application/zip", 0, "PK\x03\x04"},
    {"application/zip", 0, "PK\x05\x06"},
    {"application/gzip", 0, "\x1F\x8B"},
    {"application/x-bzip2", 0, {}, {}, is_bzip2},
    {"application/x-xz", 0, "\xFD" "7zXZ\0"sv},
    {"application/x-7z-compressed", 0, "7z\xBC\xAF\x27\x1C"},
    {"application/vnd.rar", 0, "Rar!\x1A\x07"},
    {"application/zstd", 0, "\x28\xB5\x2F\xFD"},
    {"application/x-lz4", 0, "\x04\x22\x4D\x18"},
    {"application/lzip", 0, "LZIP"},
    {"application/x-compress", 0, "\x1F\x9D"},
    {"application/x-tar", 257, "ustar"},
    {"application/x-nintendo-nes-rom", 0, "NES\x1A"},
    {"application/x-google-chrome-extension", 0, "Cr24"},
};

}  // namespace

// The span views static storage, so it and the views inside it stay valid for the whole run.
std::span<const ContentSignature> content_signatures() { return kSignatures; }

}  // namespace vesk::revision
