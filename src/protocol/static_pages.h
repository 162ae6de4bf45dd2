#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/text.h"
#include "protocol/response.h"

namespace ovex::protocol {

// Fixed pages: each call returns a fresh copy of the embedded text.
std::string generate_zapp_404();
std::string generate_ovex_portal();
std::string generate_zapp_store();
std::string generate_zapp_builder();
std::string generate_zmail_portal();
std::string generate_zdomain_welcome();
std::string generate_zdomain_404();
std::string generate_oxmir_dashboard();
std::string generate_oxmir_p2p();
std::string generate_oxmir_auth();
std::string generate_oxmir_chat();
std::string generate_oxmir_cache();
std::string generate_oxmir_models();
std::string generate_oxmir_genetic();
std::string generate_oxmir_flow_builder();
std::string generate_oxmir_patterns();
std::string generate_oxmir_settings();
std::string generate_plinkor_404();
std::string generate_plinkor_fallback();
std::string generate_lattice_404();
std::string generate_lattice_tunnels();
std::string generate_lattice_security();
// The connecting page with the target shown as escaped text.
std::string generate_lattice_connect(std::string_view target);

// Route handlers of the schemes that serve only fixed pages. Paths are the raw
// request paths, leading "/" included.
std::string handle_zapp_protocol(std::string_view path);
// Writes "[Protocol Handler] oxmir:// called with path: " + route key first.
Result<std::string> handle_oxmir_protocol(std::string_view path, const Output& output);
std::string handle_vdxlin_protocol(std::string_view path);
std::string handle_vdxpress_protocol(std::string_view path);
std::string handle_nimbrel_protocol(std::string_view path);
// "builder" serves main.html from the working directory, its parent, or the
// directory the program's packaged files are installed in.
Result<std::string> handle_internal_protocol(std::string_view path,
                                             const std::filesystem::path& working_dir,
                                             const std::filesystem::path& installed_dir = {});

// The largest file a scheme serves from disk.
inline constexpr std::uint64_t kMaxServedFileBytes = 64u << 20;

// Reads a whole regular file of at most kMaxServedFileBytes; the error is the
// reason it could not.
Result<std::string> read_file_bytes(const std::filesystem::path& file);
// Reads a whole file as UTF-8 text; the error is the reason it could not.
Result<std::string> read_utf8_file(const std::filesystem::path& file);
using ovex::is_valid_utf8;

}  // namespace ovex::protocol
