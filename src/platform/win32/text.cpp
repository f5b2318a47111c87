/*
 * Converts text between UTF-8 and UTF-16, words system error codes and quotes command line
 * arguments. Two helpers do the conversions, and their flags decide whether invalid input fails or
 * is replaced.
 */
#include "platform/win32/text.hpp"

#include <windows.h>

namespace veltara::platform::win32 {
namespace {

std::optional<std::wstring> widen(std::string_view utf8, DWORD flags) {
  // The system call fails on a length of zero, so empty text must be answered here to stay apart
  // from invalid text.
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // With the strict flag, invalid input ends here: the sizing call returns 0.
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::optional<std::string> narrow(std::wstring_view utf16, DWORD flags) {
  if (utf16.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view utf8) {
  return widen(utf8, MB_ERR_INVALID_CHARS);
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  return narrow(utf16, WC_ERR_INVALID_CHARS);
}

std::wstring wide(std::string_view utf8) {
  return widen(utf8, 0).value_or(std::wstring());
}

std::string utf8(std::wstring_view utf16) {
  return narrow(utf16, 0).value_or(std::string());
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer, hence the cast, and
  // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"Unknown error";
  return utf8(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
  // Call this right after the failure: another system call may replace the code.
  return error_text(GetLastError());
}

std::wstring quote_argument(std::wstring_view arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows whether they must be doubled. For
  // a\"b the one held becomes 1 * 2 + 1 = 3 before the quote.
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      // Before an ordinary character backslashes are literal and keep their number.
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace veltara::platform::win32
