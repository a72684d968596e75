// CQmHttpCmd: the one HTTP GET the live source makes, of the recorder's
// configuration document on the recorder's own host and port.
//
// One thread uses an object; Abort may be called from any thread and ends a
// Get that is under way within about 100 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace media {

class CQmHttpCmd {
 public:
  CQmHttpCmd();
  ~CQmHttpCmd();
  CQmHttpCmd(const CQmHttpCmd&) = delete;
  CQmHttpCmd& operator=(const CQmHttpCmd&) = delete;

  // Remembers the server; 0 for a port outside 1..65535 or a name that is
  // not a plain host name or dotted address.
  int Connect(const std::string& server, int port);
  // GETs the object into buffer, at most capacity - 1 bytes and a
  // terminator; a longer body is cut there. 1 only for a status of 200 with
  // at least one byte. Redirects are not followed and no proxy is used: the
  // document must come from the recorder itself.
  int Get(char* buffer, size_t capacity, const std::string& object);
  void Close();
  void Abort() { aborted_.store(true); }
  // A new session may query again after an Abort.
  void ResetAbort() { aborted_.store(false); }

 private:
  std::string server_;
  int port_ = 0;
  std::atomic<bool> aborted_{false};
};

}  // namespace media
