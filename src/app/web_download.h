#pragma once

namespace ovex::shell {
class App;
}

namespace ovex::app {

// Downloads that WebKit starts in any of the program's windows (a link to a
// file in a card window, a page's download attribute, a blob: the main page
// offers) go where start_download puts its files, under the same
// never-replacing names and partial files, and report through the same
// "download-progress" events, so the downloads panel lists them. Which of
// them may start, and how many may run at once, is a DownloadGate's to say;
// a refused one is told to the panel once per page.
void route_web_downloads(shell::App& app);

}  // namespace ovex::app
