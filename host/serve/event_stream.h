// The open end of a streaming answer (text/event-stream), as a streaming
// route's handler and the publisher it hands it to see it.
#pragma once

#include <string>

namespace serve {

// Events are written in the order sent, each as "event: NAME" and its data
// one "data:" line a line. send() may be called from any thread and does
// not wait for the client; it returns false once the client has gone (or
// read too slowly, or the server stopped), and the stream is then dropped
// by whoever holds it.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual bool send(const std::string& event, const std::string& data) = 0;
  virtual bool open() const = 0;
};

}  // namespace serve
