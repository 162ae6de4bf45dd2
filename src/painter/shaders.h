#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ovex::painter {

enum class ShaderStage { Vertex, Fragment };

// GLSL sources of the two programs. Each text holds both stages as `vs_main`
// and `fs_main`; compile_shader picks one by defining the stage's macro, so a
// program's stages share one text just as they would in a single module.
extern const std::string_view kGridShaderSource;
extern const std::string_view kCardShaderSource;

// SPIR-V words for one stage, or the compiler's messages.
Result<std::vector<std::uint32_t>> compile_shader(std::string_view source, ShaderStage stage,
                                                  const std::string& name);

}  // namespace ovex::painter
