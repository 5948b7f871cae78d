// Platform services on Windows: wide-character API calls, UTF-8 strings outside.
#include "platform.hpp"

#include <windows.h>

namespace kd {
namespace {

// Converts in two calls: the first, with no buffer, returns the length, and the second fills a
// string of that size. Passing the source size explicitly keeps a terminator out of the count.
std::wstring widen(const std::string& text) {
  // A source length of 0 is an error to the API, so empty text returns early.
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument must be quoted, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      // Doubled because the closing quote follows: a single trailing backslash would escape that
      // quote and run this argument into the next.
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes are special only before a quote: two of them and a quote become five and the
    // quote, while two before a letter stay two.
    quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += *it;
  }
  quoted += L'"';
  return quoted;
}

class WindowsPlatform final : public Platform {
 public:
  std::optional<std::string> environment(const std::string& name) const override {
    const std::wstring wide_name = widen(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // Only a variable that is not found counts as unset; another zero result reads as an empty
    // value.
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The measured size includes the terminator and the second result does not: for "abc" 4, then
    // 3, so this drops the trailing null.
    value.resize(length);
    return narrow(value);
  }

  bool path_exists(const std::string& path) const override {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  void start_process(const Command& command) override {
    const std::wstring program = widen(command.program);
    // The child reads its own argument list from this line, program name first. It is a writable
    // string because CreateProcessW may modify the buffer.
    std::wstring line = quote_argument(program);
    for (const std::string& arg : command.args) line += L" " + quote_argument(widen(arg));
    // A bare program name is searched for by the system; a path is used as it is.
    const bool is_path = program.find_first_of(L"\\/:") != std::wstring::npos;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No console window for a console program such as the command interpreter.
    if (CreateProcessW(is_path ? program.c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process)) {
      // Closing the handles leaves the child running; it only gives up this process's references.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
};

}  // namespace

std::unique_ptr<Platform> host_platform() { return std::make_unique<WindowsPlatform>(); }

void raise_open_files_limit() {}

// Not watched yet on Windows: the launcher ends with its process there.
void watch_close_requests(std::function<void()> /*close*/) {}

void report_error(const std::string& message) {
  const HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
  // A program without a console may have no usable error handle; the message then goes to a
  // dialog.
  if (error_handle && error_handle != INVALID_HANDLE_VALUE && GetFileType(error_handle) != FILE_TYPE_UNKNOWN) {
    const std::string line = "kelto-dovi: " + message + "\n";
    DWORD written = 0;
    WriteFile(error_handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  MessageBoxW(nullptr, widen(message).c_str(), L"Kelto Dovi", MB_OK | MB_ICONERROR);
}

}  // namespace kd
