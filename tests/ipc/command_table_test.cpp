/*
 * Holds the command table to a written list with one text line for each command, so that a changed
 * name, kind, parameter order or parameter type fails until the list changes with it. describe()
 * renders a CommandSpec in the list's notation, and the first test walks the list and
 * command_table() side by side, comparing line i with entry i. The second test checks what that
 * comparison does not: how many commands are synchronous, which name lengths occur, and that
 * find_command() leads back to the very entry whose name it was given.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ipc/command_table.h"

namespace {

using namespace ovex::ipc;

// The command vocabulary as the front end calls it: name | kind | parameters in
// reading order ("key type", "key → Service", app, window).
constexpr const char* kExpected = R"(close_window | sync | window
maximize_window | sync | window
minimize_window | sync | window
create_tab_window | sync | app, windowManager → WindowManager, url text
update_tab_info | sync | windowManager → WindowManager, tabId text, title optional text, url optional text, favicon optional text
get_all_tabs | sync | windowManager → WindowManager
focus_tab_window | sync | app, windowManager → WindowManager, tabId text
close_tab_window | sync | app, windowManager → WindowManager, tabId text
create_card_webview | sync | cardId text, url text, bounds WebviewBounds, stealth bool, webviewManager → EmbeddedWebviewManager, app
update_card_webview | sync | cardId text, bounds WebviewBounds, webviewManager → EmbeddedWebviewManager, app
set_card_webview_visibility | sync | cardId text, visible bool, focus optional bool, webviewManager → EmbeddedWebviewManager, app
close_card_webview | sync | cardId text, webviewManager → EmbeddedWebviewManager, app
webview_go_back | sync | id text, webviewManager → EmbeddedWebviewManager, app
webview_go_forward | sync | id text, webviewManager → EmbeddedWebviewManager, app
webview_reload | sync | id text, webviewManager → EmbeddedWebviewManager, app
webview_get_url | sync | id text, webviewManager → EmbeddedWebviewManager, app
capture_webview_screenshot | async | id text, app
start_download | async | app, url text, filename text
spawn_wexa_window | async | app
get_protocol_content | async | app, protocol text, appState → AppState
get_system_status | async | appState → AppState
get_mesh_peer_count | async | appState → AppState
get_dunmarsh_balance | async | appState → AppState
upload_z3_manifest | async | app, manifest Z3Manifest, lfs → LatticeFS
load_settings | sync | app
save_settings | sync | app, settings text
get_history | async | app, limit i32
search_history | async | app, query text
add_history_entry | async | app, url text, title text, visitTime i64
delete_history_entry | async | app, id i64
clear_history | async | app, olderThan i64
add_bookmark | async | app, url text, title text, folder text, tags text, createdAt i64
get_bookmarks | async | app, folder text
search_bookmarks | async | app, query text
delete_bookmark | async | app, id i64
get_bookmark_folders | async | app
import_bookmarks | sync | app, source text
discover_chrome_profiles | async | none
import_chrome_bookmarks | async | profilePath text
import_chrome_passwords | async | profilePath text
check_chrome_extensions | async | profilePath text
migrate_chrome_data | async | profilePath text
import_chrome_full | async | profilePath text
import_passwords_csv | async | csvContent text
create_user | async | username text, state → AppState
get_user | async | id text, state → AppState
get_local_user | async | state → AppState
update_user_profile | async | id text, displayName optional text, bio optional text, avatarUrl optional text, state → AppState
search_users | async | query text, limit u32, state → AppState
create_community | async | req CreateCommunityRequest, id optional text, state → AppState
get_community | async | id text, state → AppState
list_communities | async | limit u32, offset u32, state → AppState
search_communities | async | query text, limit u32, state → AppState
join_community | async | communityId text, userId text, state → AppState
get_user_communities | async | userId text, state → AppState
create_post | async | req CreatePostRequest, authorId text, id optional text, state → AppState
get_post | async | id text, state → AppState
delete_post | async | id text, authorId text, state → AppState
get_feed | async | algorithm FeedAlgorithm, limit u32, offset u32, state → AppState
get_community_feed | async | communityId text, limit u32, offset u32, state → AppState
search_posts | async | query text, limit u32, authorId optional text, state → AppState
create_comment | async | req CreateCommentRequest, authorId text, id optional text, state → AppState
get_comments | async | postId text, state → AppState
vote | async | userId text, targetId text, targetType VoteTarget, value i8, state → AppState
broadcast_post | async | postId text, state → AppState
get_connected_peers | async | state → AppState
get_oxmip_stats | async | state → AppState
add_document_to_search | async | id text, content text, state → AppState
semantic_search | async | query text, topK u64, state → AppState
find_similar_documents | async | docId text, topK u64, state → AppState
get_neural_stats | async | userId text, state → AppState
train_neural_profile | async | userId text, interactions list of Interaction, state → AppState
calculate_resonance | async | userA text, userB text, state → AppState
add_oscillator_to_network | async | userId text, interests list of f32, state → AppState
step_neuroresonance_network | async | dt f32, state → AppState
get_network_coherence | async | state → AppState
get_oscillator_communities | async | numCommunities u64, state → AppState
zulip_connect | async | baseUrl text, email text, apiKey text, state → ZulipState
zulip_is_connected | async | state → ZulipState
zulip_get_streams | async | state → ZulipState
zulip_subscribe_stream | async | streamName text, state → ZulipState
zulip_get_messages | async | streamName text, topicName text, numBefore i32, numAfter i32, state → ZulipState
zulip_send_message | async | streamName text, topic text, content text, state → ZulipState
zulip_add_reaction | async | messageId i64, emoji text, state → ZulipState
zulip_remove_reaction | async | messageId i64, emoji text, state → ZulipState
init_p2p_network | async | port u16, state → AppState
connect_to_peer | async | peerAddress text, state → AppState
disconnect_peer | async | peerAddress text, state → AppState
mesh_join | async | listenPort u16, network → MeshNetwork
mesh_leave | async | network → MeshNetwork
mesh_get_stats | async | network → MeshNetwork
mesh_get_peers | async | network → MeshNetwork
mesh_add_peer | async | address text, network → MeshNetwork
mesh_discover_peers | async | network → MeshNetwork
mesh_send_message | async | to optional text, payload text, network → MeshNetwork
zvpn_connect | async | nodeId optional text, manager → ZvpnManager
zvpn_disconnect | async | manager → ZvpnManager
zvpn_toggle | async | manager → ZvpnManager
zvpn_get_state | async | manager → ZvpnManager
zvpn_get_stats | async | manager → ZvpnManager
zvpn_get_nodes | async | manager → ZvpnManager
zvpn_get_config | async | manager → ZvpnManager
zvpn_update_config | async | config ZvpnConfig, manager → ZvpnManager
tunnel_connect | async | manager → TunnelManager
tunnel_disconnect | async | manager → TunnelManager
tunnel_get_status | async | manager → TunnelManager
tunnel_get_stats | async | manager → TunnelManager
tunnel_rotate_keys | async | manager → TunnelManager
tunnel_check_leak | async | manager → TunnelManager
dns_resolve | async | domain text, dns → SecureDns
dns_get_config | async | dns → SecureDns
dns_set_provider | async | provider text, dns → SecureDns
dns_get_stats | async | dns → SecureDns
dns_clear_cache | async | dns → SecureDns
dns_leak_test | async | dns → SecureDns)";

// Renders one spec as a line of kExpected. The result is compared as a whole string, so the
// spacing, bars, commas and arrow must match the list byte for byte. focus_tab_window, for
// example, has to come out as "focus_tab_window | sync | app, windowManager → WindowManager, tabId
// text".
std::string describe(const CommandSpec& spec) {
  std::ostringstream out;
  out << spec.name << " | " << (spec.kind == CommandKind::Sync ? "sync" : "async") << " | ";
  // An empty parameter list is spelled out as "none", as for discover_chrome_profiles; the loop
  // below then adds nothing.
  if (spec.params.empty()) out << "none";
  for (std::size_t i = 0; i < spec.params.size(); ++i) {
    const auto& p = spec.params[i];
    // The separator goes before each parameter except the first, so a line never ends in a comma.
    if (i) out << ", ";
    switch (p.source) {
      // Only the source is written for app and window, so a key or type held by such a parameter
      // is not compared with the list.
      case ParamSource::App:
        out << "app";
        break;
      case ParamSource::Window:
        out << "window";
        break;
      case ParamSource::Service:
        out << p.key << " → " << p.type;
        break;
      // Optionality and element types are part of the type text: "title optional text" is the key
      // title followed by the type "optional text".
      case ParamSource::Json:
        out << p.key << " " << p.type;
        break;
    }
  }
  return out.str();
}

TEST(CommandTable, HoldsEveryCommandInOrder) {
  // The raw string starts right after its opening bracket, so the first line read is close_window.
  // A blank line in front of it or between entries would be compared as if it were a command.
  std::istringstream expected(kExpected);
  std::string line;
  std::size_t i = 0;
  const auto& table = command_table();
  while (std::getline(expected, line)) {
    // Must stop the test, since table[i] on the next line would read past the end of a table
    // shorter than the list.
    ASSERT_LT(i, table.size());
    // Does not stop the test, so each differing entry is reported. One command inserted in the
    // middle therefore shows up as a mismatch on every line after it, unless neighbours are equal.
    EXPECT_EQ(describe(table[i]), line);
    ++i;
  }
  // The two counts cover different mistakes: i counts the lines of the list, while table.size()
  // also catches entries added behind the last line, which the loop never reaches. Adding a
  // command means raising both.
  EXPECT_EQ(i, 115u);
  EXPECT_EQ(table.size(), 115u);
}

// Checks properties of the table as a whole. The length limits describe the present names, so a
// new command can break them without being wrong in itself.
TEST(CommandTable, CountsAndNameShapes) {
  std::size_t sync = 0;
  // Iterates by reference, because the address of spec is compared below; a copy would have an
  // address of its own.
  for (const auto& spec : command_table()) {
    if (spec.kind == CommandKind::Sync) ++sync;
    // The shortest name is vote with 4 characters; step_neuroresonance_network and
    // set_card_webview_visibility are the longest with 27.
    EXPECT_GE(spec.name.size(), 4u) << spec.name;
    EXPECT_LE(spec.name.size(), 27u) << spec.name;
    // No name has 5, 6 or 7 characters: after vote the next length in use is 8, as in get_user.
    EXPECT_TRUE(spec.name.size() < 5 || spec.name.size() > 7) << spec.name;
    // Compares addresses, not contents, so the lookup has to return the table's own entry. It also
    // rules out duplicate names, since one lookup result cannot equal the addresses of two
    // entries.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(sync, 19u);
  // Near misses of vote: one differs only in case, the other only by a trailing space, so a lookup
  // that folds case or trims would fail here.
  EXPECT_EQ(find_command("Vote"), nullptr);
  EXPECT_EQ(find_command("vote "), nullptr);
}

}  // namespace
