/*
 * Starts the browser on Windows with one pipe in each direction and wraps it in a
 * WindowsBrowserProcess. The spawn function opens the handles, limits inheritance to four of them,
 * names the pipe handles on the command line and creates the process suspended, so that it can
 * join a job object before it runs. The returned object owns the process, the job and the parent's
 * pipe ends. Its write_all and read_some work without the lock, while wait_for_exit, kill and
 * exit_status share the mutex and the recorded status.
 */
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/process.h"
#include "halvik/support/files.h"

namespace halvik::cdp {
namespace {

std::wstring widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  // Otherwise the first call measures and the second fills.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string error_text(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // Codes the system has no text for come out as a number, such as "error 5000000". System
  // messages usually end in a line break, which is trimmed below.
  std::string text = n ? std::string(buffer, n) : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  // Backslashes alone need no quoting. An empty argument does, or it would vanish from the command
  // line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote. One backslash followed by a quote becomes
    // 1 * 2 + 1 = 3 backslashes and the quote; before any other character the run is copied as it
    // is.
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows this run, so it is doubled; otherwise an argument ending in a
  // backslash would escape that quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

void close_handle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// Windows ignores case in variable names, so an override of PATH must also replace an inherited
// Path.
std::wstring upper_name(std::wstring name) {
  for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The parent's environment with the given variables set, as a CREATE_UNICODE_ENVIRONMENT
// block.
std::wstring environment_block(const std::map<std::string, std::string>& overrides) {
  std::set<std::wstring> replaced;
  for (const auto& [name, value] : overrides) replaced.insert(upper_name(widen(name)));
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a row of null-terminated strings closed by an empty one; each step skips the
    // text and its null.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      // For "=C:=C:\dir" the search finds index 3, so the name is "=C:" rather than empty.
      std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\\" style entries start with '='
      if (eq != std::wstring::npos && replaced.count(upper_name(entry.substr(0, eq)))) continue;
      block += entry;
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : overrides) {
    block += widen(name) + L"=" + widen(value);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

class WindowsBrowserProcess final : public BrowserProcess {
 public:
  WindowsBrowserProcess(HANDLE process, DWORD pid, HANDLE job, HANDLE write, HANDLE read)
      : process_(process), pid_(pid), job_(job), write_(write), read_(read) {}

  ~WindowsBrowserProcess() override {
    // Ends the process while its handles are still open; this can block for up to ten seconds.
    kill();
    close_handle(write_);
    close_handle(read_);
    close_handle(job_);
    close_handle(process_);
  }

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      // The length parameter is 32 bits wide, so the size is capped at 1 MiB before the cast. 2.5
      // MiB goes out in at least three writes.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!WriteFile(write_, bytes.data(), chunk, &written, nullptr)) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  std::size_t read_some(char* buffer, std::size_t size) override {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!ReadFile(read_, buffer, want, &got, nullptr)) return 0;  // broken pipe: ended
    return got;
  }

  bool wait_for_exit(int timeout_ms) override {
    std::lock_guard lock(mutex_);
    if (status_) return true;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
      return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (job_) TerminateJobObject(job_, 1);  // helpers go with the browser
    // Codes above the int range turn negative: 0xC0000005 is stored as -1073741819.
    status_ = static_cast<int>(code);
    return true;
  }

  void kill() override {
    {
      std::lock_guard lock(mutex_);
      if (status_) return;
      if (job_) TerminateJobObject(job_, 1);
      // Also covers the case without a job, where only the browser process itself can be ended.
      // The lock is released before wait_for_exit takes it again.
      TerminateProcess(process_, 1);
    }
    wait_for_exit(10000);
  }

  std::optional<int> exit_status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  long long pid() const override { return pid_; }

 private:
  HANDLE process_;
  DWORD pid_;
  HANDLE job_;
  HANDLE write_;
  HANDLE read_;
  mutable std::mutex mutex_;
  std::optional<int> status_;
};

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const SpawnOptions& options) {
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_read = nullptr, parent_write = nullptr, parent_read = nullptr, child_write = nullptr,
         log = nullptr, null_input = nullptr;
  auto close_all = [&] {
    for (HANDLE* h : {&child_read, &parent_write, &parent_read, &child_write, &log, &null_input})
      close_handle(*h);
  };
  auto fail = [&](const std::string& what) {
    // Read first, because closing handles may overwrite the last error. This lambda always throws,
    // so the code after a call to it relies on success.
    DWORD code = GetLastError();
    close_all();
    throw BrowserLaunchError(what + ": " + error_text(code));
  };

  // Both pipes start non-inheritable; only the child's two ends are made inheritable and
  // listed explicitly, so no other handle of this process leaks into the browser.
  if (!CreatePipe(&child_read, &parent_write, &plain, 0)) fail("Could not create the browser pipe");
  if (!CreatePipe(&parent_read, &child_write, &plain, 0)) fail("Could not create the browser pipe");
  // A handle in the inheritance list must itself be inheritable, or CreateProcessW fails.
  SetHandleInformation(child_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(child_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  log = CreateFileW(options.log_file.wstring().c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) {
    log = nullptr;
    fail("Could not open the browser log");
  }
  null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
  if (null_input == INVALID_HANDLE_VALUE) {
    null_input = nullptr;
    fail("Could not open NUL");
  }

  // The attribute list keeps a pointer to this array, so it must stay alive until the list is
  // deleted.
  HANDLE inherited[] = {child_read, child_write, log, null_input};
  SIZE_T list_size = 0;
  // This call is expected to fail; it only reports how many bytes a list with one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
    fail("Could not prepare the browser start-up");
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof(inherited), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    fail("Could not prepare the browser start-up");
  }

  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input;
  startup.StartupInfo.hStdOutput = log;
  startup.StartupInfo.hStdError = log;
  startup.lpAttributeList = list;

  std::wstring program = options.executable.wstring();
  std::wstring command_line = quote_argument(program);
  for (const auto& arg : options.arguments) command_line += L" " + quote_argument(widen(arg));
  // An inherited handle has the same value in the child, so the numbers can be passed as text:
  // 0x1A4 and 0x1B0 become "420,432", the child's reading end first.
  command_line += L" --remote-debugging-io-pipes=" +
                  std::to_wstring(reinterpret_cast<std::uintptr_t>(child_read)) + L"," +
                  std::to_wstring(reinterpret_cast<std::uintptr_t>(child_write));
  std::wstring environment = environment_block(options.environment);

  PROCESS_INFORMATION info{};
  BOOL created =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                     environment.data(), nullptr, &startup.StartupInfo, &info);
  // Saved before the attribute list is deleted, since later calls may change the last error.
  DWORD create_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!created) {
    close_all();
    throw BrowserLaunchError("Could not start " + files::path_to_utf8(options.executable) + ": " +
                             error_text(create_error));
  }
  // A job that dies with us takes the browser's helper processes down with it.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    // If this fails the browser still starts, but with a null job its helpers are not ended
    // together with it.
    if (!AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  }
  // Resumed only after the job assignment, so helpers the browser starts fall into the same job.
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  // The child's ends must close here, or the end of the stream is never seen.
  close_handle(child_read);
  close_handle(child_write);
  close_handle(log);
  close_handle(null_input);
  return std::make_unique<WindowsBrowserProcess>(info.hProcess, info.dwProcessId, job, parent_write,
                                                 parent_read);
}

}  // namespace halvik::cdp

#endif  // _WIN32
