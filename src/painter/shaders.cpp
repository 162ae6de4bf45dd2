/*
 * Keeps the GLSL text of two programs, a moving background grid and the cards, and turns one stage
 * of such a text into SPIR-V at run time. Both texts start with the version line and the same
 * uniform block, then hold a vertex and a fragment part behind OVEX_VERTEX and OVEX_FRAGMENT.
 * compile_shader defines one of the two macros, so the single `main` left after preprocessing is
 * that stage's. The calls share no state: each starts its own compiler and returns a copy of the
 * words.
 */
#include "painter/shaders.h"

#include <shaderc/shaderc.h>

#include <memory>

namespace ovex::painter {

// The vertex and fragment stages see one uniform block; std140 lays the four
// floats out at 0, 4, 8 and 12, the same bytes the painter writes.
#define OVEX_GLOBALS                                                \
  "layout(set = 0, binding = 0, std140) uniform GlobalUniforms {\n" \
  "  float time;\n"                                                 \
  "  float width;\n"                                                \
  "  float height;\n"                                               \
  "  float _padding;\n"                                             \
  "} globals;\n"

// The uniform block is joined on from outside the raw string because a macro inside one would not
// be expanded. Vertex indices 0, 1 and 2 give v_uv (0,0), (2,0) and (0,2), so clip positions
// (-1,1), (3,1) and (-1,-3), and no vertex buffer is needed. Multiplying x by the aspect keeps the
// 0.1 cells square; a line is the last 0.2% of a cell. The brighter lines lie 0.5 apart and take
// 50 seconds in x and 100 in y to drift one cell. The height must not be 0, as the aspect divides
// by it.
const std::string_view kGridShaderSource = "#version 450\n" OVEX_GLOBALS
                                           R"(
#ifdef OVEX_VERTEX
layout(location = 0) out vec2 v_uv;

// One triangle that covers the surface, made from the vertex index alone.
void vs_main() {
  int i = gl_VertexIndex;
  float x = float((i << 1) & 2);
  float y = float(i & 2);
  v_uv = vec2(x, y);
  gl_Position = vec4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
}

void main() { vs_main(); }
#endif

#ifdef OVEX_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void fs_main() {
  float aspect = globals.width / globals.height;
  vec2 u = vec2(v_uv.x * aspect, v_uv.y);

  float g = step(1.0 - 0.002, fract(u.x / 0.1)) + step(1.0 - 0.002, fract(u.y / 0.1));
  float pulse = sin(globals.time * 0.5) * 0.5 + 0.5;
  float n = step(0.995, fract(u.x / 0.5 + globals.time * 0.02)) +
            step(0.995, fract(u.y / 0.5 - globals.time * 0.01));

  vec3 background = vec3(0.02, 0.02, 0.02);
  vec3 grid_lines = vec3(0.05, 0.05, 0.06);
  vec3 overlay = vec3(0.0, 0.4, 0.5) * pulse * 0.3;

  vec3 c = mix(background, grid_lines, clamp(g, 0.0, 1.0)) + overlay * clamp(n, 0.0, 1.0);
  float dist = length(v_uv - vec2(0.5, 0.5));
  c = c * (1.0 - dist * 0.5);
  out_color = vec4(c, 1.0);
}

void main() { fs_main(); }
#endif
)";

const std::string_view kCardShaderSource = "#version 450\n" OVEX_GLOBALS
                                           R"(
#ifdef OVEX_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 offset;
layout(location = 3) in vec2 scale;
layout(location = 4) in vec3 color;
layout(location = 5) in float resonance;

layout(location = 0) out vec3 v_color;
layout(location = 1) out vec2 v_local_pos;
layout(location = 2) out float v_resonance;
layout(location = 3) out vec2 v_uv;

void vs_main() {
  float pulse = sin(globals.time * 2.5) * 0.015 * resonance;
  vec2 animated_scale = scale * (1.0 + pulse);
  vec2 world = position * animated_scale + offset;
  // Cards sit in clip space as they are, with no aspect correction.
  gl_Position = vec4(world.x, world.y, 0.0, 1.0);
  v_color = color;
  v_local_pos = position * 2.5;
  v_resonance = resonance;
  v_uv = uv;
}

void main() { vs_main(); }
#endif

#ifdef OVEX_FRAGMENT
layout(location = 0) in vec3 v_color;
layout(location = 1) in vec2 v_local_pos;
layout(location = 2) in float v_resonance;
layout(location = 3) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

float sdRoundRect(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + vec2(r, r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0, 0.0))) - r;
}

void fs_main() {
  vec2 p = v_local_pos;
  float d = sdRoundRect(p, vec2(0.9, 0.9), 0.15);
  float alpha = 1.0 - smoothstep(0.0, 0.015, d);

  float glow_intensity = 0.5 + 1.5 * v_resonance;
  float glow = exp(-abs(d) * 10.0) * glow_intensity;
  float inner_pulse = (sin(globals.time * 2.0) * 0.5 + 0.5) * v_resonance;

  vec3 base = mix(v_color, vec3(0.0, 0.05, 0.1), length(p) * 0.4);
  vec3 c = base + v_color * inner_pulse * 0.2;
  float border_mask = 1.0 - smoothstep(0.0, 0.02, abs(d));
  c = mix(c, vec3(1.0, 1.0, 1.0), border_mask * 0.3);
  c = c + v_color * glow;
  out_color = vec4(c, alpha);
}

void main() { fs_main(); }
#endif
)";

#undef OVEX_GLOBALS

// `name` labels the source in the compiler's messages and starts every error text returned here.
// The source must be one that tests the stage macros, as both texts above do.
Result<std::vector<std::uint32_t>> compile_shader(std::string_view source, ShaderStage stage,
                                                  const std::string& name) {
  // The three holders are released in reverse order, so the result goes before the options and the
  // compiler it was made with.
  std::unique_ptr<shaderc_compiler, decltype(&shaderc_compiler_release)> compiler(
      shaderc_compiler_initialize(), shaderc_compiler_release);
  std::unique_ptr<shaderc_compile_options, decltype(&shaderc_compile_options_release)> options(
      shaderc_compile_options_initialize(), shaderc_compile_options_release);
  if (!compiler || !options) return fail(name + ": the shader compiler could not start");
  const bool vertex = stage == ShaderStage::Vertex;
  const char* macro = vertex ? "OVEX_VERTEX" : "OVEX_FRAGMENT";
  // The lengths are passed because the call takes counted text; the value "1" is one character
  // long.
  shaderc_compile_options_add_macro_definition(options.get(), macro,
                                               std::char_traits<char>::length(macro), "1", 1);
  shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  std::unique_ptr<shaderc_compilation_result, decltype(&shaderc_result_release)> result(
      shaderc_compile_into_spv(compiler.get(), source.data(), source.size(),
                               vertex ? shaderc_vertex_shader : shaderc_fragment_shader,
                               name.c_str(), "main", options.get()),
      shaderc_result_release);
  if (!result) return fail(name + ": the shader compiler gave no result");
  // A result object comes back for a failed compilation too, so the status decides whether its
  // bytes may be read.
  if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success)
    return fail(name + ": " + shaderc_result_get_error_message(result.get()));
  const auto* bytes =
      reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result.get()));
  // The length is in bytes and SPIR-V words have four, so 1024 bytes make 256 words. The returned
  // vector copies them, since the bytes belong to `result` and go with it.
  std::size_t words = shaderc_result_get_length(result.get()) / sizeof(std::uint32_t);
  return std::vector<std::uint32_t>(bytes, bytes + words);
}

}  // namespace ovex::painter
