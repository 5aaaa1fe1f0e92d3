// The floor for kelvo.exe's uploads: the least a WinHTTP program does to POST one file over HTTPS (built only
// for bench/upload_winhttp_floor.sh). The body is the file as one multipart part with its length announced,
// written in 1 MiB pieces, certificate checks off; prints the answer's status.
//   winhttp_upload.exe https://127.0.0.1:PORT/__api__/sources/3/packages FILE
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

// Posts one file to an HTTPS URL and prints the status code of the answer. The URL is split into
// host, port and path, and the file is opened and measured, because the request announces the full
// body length before any body byte goes out. The multipart head, the file's bytes and the closing
// boundary then follow in that order over one blocking request. Exit codes 2 to 8 tell at which
// stage it stopped; after an answer, 204 gives 0 and other statuses give 1.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: winhttp_upload URL FILE\n");
    return 2;
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A non-zero length with a null pointer asks WinHttpCrackUrl to point into the URL itself
  // instead of copying. Those pieces are not NUL-terminated, so the strings below are built from
  // pointer and length.
  parts.dwHostNameLength = parts.dwUrlPathLength = DWORD(-1);
  if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return 3;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength),
      path(parts.lpszUrlPath, parts.dwUrlPathLength);

  HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) return 4;

  const std::string boundary(60, 'b');
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file0\"; filename=\"big.tar.gz\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  // The leading CR LF belongs to the boundary, not to the file's content.
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  // Has to equal the bytes written below. The head is 175 bytes and the tail 68, so a 1,000-byte
  // file announces 1,243.
  const unsigned long long total = head.size() + static_cast<unsigned long long>(size.QuadPart) + tail.size();
  std::wstring headers = L"Content-Type: multipart/form-data; boundary=" +
                         std::wstring(boundary.begin(), boundary.end()) +
                         L"\r\nAuthorization: Bearer bench\r\n";

  HINTERNET session =
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET conn = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
  HINTERNET req = WinHttpOpenRequest(conn, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                 SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  // Testing req is enough for all three handles: a failed session or connection makes the next
  // call fail as well. The flags apply to this request and must be set before it is sent.
  if (!req || !WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore)) return 5;
  if (!WinHttpSendRequest(req, headers.c_str(), DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, DWORD(total), 0))
    return 6;
  // WinHTTP may take fewer bytes than offered, so the pointer and the count move on by what it
  // reports until nothing is left.
  auto write = [&](const char* p, DWORD n) {
    while (n > 0) {
      DWORD wrote = 0;
      if (!WinHttpWriteData(req, p, n, &wrote)) return false;
      p += wrote;
      n -= wrote;
    }
    return true;
  };
  if (!write(head.data(), DWORD(head.size()))) return 7;
  std::vector<char> buf(1 << 20);
  DWORD got = 0;
  // A successful read of 0 bytes marks the end: a 2.5 MiB file gives two full pieces, one of half
  // a MiB, then 0.
  while (ReadFile(file, buf.data(), DWORD(buf.size()), &got, nullptr) && got > 0)
    if (!write(buf.data(), got)) return 7;
  if (!write(tail.data(), DWORD(tail.size())) || !WinHttpReceiveResponse(req, nullptr)) return 8;
  DWORD status = 0, len = sizeof status;
  // The number flag stores the status as a DWORD instead of text, and len must hold the size of
  // that buffer on entry.
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &len, WINHTTP_NO_HEADER_INDEX);
  std::printf("%lu\n", static_cast<unsigned long>(status));
  // Handles are closed in reverse order of opening, the request before the connection and session
  // it came from.
  WinHttpCloseHandle(req);
  WinHttpCloseHandle(conn);
  WinHttpCloseHandle(session);
  CloseHandle(file);
  return status == 204 ? 0 : 1;
}
