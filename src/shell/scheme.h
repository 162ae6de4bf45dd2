#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovex::shell {

// No scheme takes a request body, so none is read: a page could otherwise
// make the GTK thread read any amount of it.
struct SchemeRequest {
  std::string uri;            // as the page asked for it, undecoded
  std::string method;         // "GET" unless the page said otherwise
  std::string webview_label;  // the window whose page asked, or empty
};

// Who a scheme answers. A scheme whose pages run work or show the program's
// state answers only the program's own pages; any other page that asks gets
// 403 and its handler never runs.
enum class SchemeCallers { Anyone, OwnPages };

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// What a web view is given for a response: an error answered without a
// content type (a handler's bare error text) becomes a small HTML page that
// shows that text, escaped, since WebKit shows a bare error as a blank page
// and never its reason. Every other response goes as it is.
SchemeResponse readable(SchemeResponse response);

// A one-shot answer to a scheme request. It may be called from any thread; the
// response is handed to the web view on the GTK thread. Dropping it without a
// call answers 500.
class SchemeResponder {
 public:
  struct State;
  explicit SchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void respond(SchemeResponse response) const;

 private:
  std::shared_ptr<State> state_;
};

// Called on the GTK thread for each request of its scheme.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

}  // namespace ovex::shell
