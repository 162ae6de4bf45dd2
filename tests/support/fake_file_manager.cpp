// The desktop's file manager as the session bus knows it: owns
// org.freedesktop.FileManager1, answers its three methods and writes each call
// as a line of JSON on standard output ({"method": ..., "items": [...]}).
// "ready" on a line of its own means the name is owned. Ends when its input
// closes, so it goes with the test that started it.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// All three methods take a string array and a string, so on_call unpacks each with one format;
// none has an out argument, so the reply is empty.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

GMainLoop* loop = nullptr;

// Puts a backslash before each quote or backslash, so a"b becomes "a\"b"; other bytes are copied
// as they are.
std::string json_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* items = nullptr;
  const char* startup = nullptr;
  // "as" allocates an iterator that is freed below; "&s" only points into parameters, so startup
  // is not freed.
  g_variant_get(parameters, "(as&s)", &items, &startup);
  std::string line = "{\"method\":" + json_text(method) + ",\"items\":[";
  const char* item = nullptr;
  bool first = true;
  while (g_variant_iter_next(items, "&s", &item)) {
    if (!first) line += ",";
    line += json_text(item);
    first = false;
  }
  g_variant_iter_free(items);
  line += "]}";
  std::printf("%s\n", line.c_str());
  // On a pipe standard output is block-buffered: without the flush the reader would go on waiting
  // for this line.
  std::fflush(stdout);
  // Replying after the flush means that a caller holding the reply can already read the line.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

// Called before the name is requested, so the object is in place by the time "ready" is printed.
void on_bus(GDBusConnection* connection, const char*, gpointer data) {
  auto* info = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    info->interfaces[0], &kVtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called when no bus connection can be made; as the name is not queued for, another owner
// ends the program here.
void on_name_lost(GDBusConnection*, const char*, gpointer) {
  std::fprintf(stderr, "fake_file_manager: cannot own org.freedesktop.FileManager1\n");
  g_main_loop_quit(loop);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  char buffer[256];
  gsize read = 0;
  // What arrives is thrown away, but it must be read, or the watch would fire again for the same
  // bytes.
  GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &read, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  // on_bus gets info as its user data, so info is released only after the loop has ended.
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_name_lost,
                               info, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_io_channel_unref(input);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop);
  return 0;
}
