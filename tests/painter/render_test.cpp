// Draws known card lists off screen on the Vulkan device (lavapipe here) and
// compares every pixel with the shader formulas computed on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "painter/gpu.h"
#include "painter/shaders.h"
#include "shader_reference.h"

namespace ovex::painter {
namespace {

namespace ref = reference;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr VkFormat kFloatFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

struct Picture {
  std::vector<float> rgba;
  std::uint32_t width = kWidth;
  std::uint32_t height = kHeight;
  std::array<float, 4> at(std::uint32_t x, std::uint32_t y) const {
    const float* p = &rgba[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Clip-space x and uv of a pixel centre; row 0 is the top of the picture.
float uv_x(std::uint32_t x) {
  return (x + 0.5f) / kWidth;
}
float uv_y(std::uint32_t y) {
  return (y + 0.5f) / kHeight;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = Gpu::create_instance(false);
    ASSERT_TRUE(gpu) << gpu.error();
    gpu_ = std::move(*gpu);
    auto device = gpu_->create_device(VK_NULL_HANDLE);
    ASSERT_TRUE(device) << device.error();
  }

  Picture draw(const GlobalUniforms& uniforms, const std::vector<CardInstance>& cards,
               std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
    auto renderer =
        Renderer::create(*gpu_, kFloatFormat, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, uniforms);
    EXPECT_TRUE(renderer) << renderer.error();
    if (!renderer) return {};
    auto uploaded = (*renderer)->upload_cards(cards);
    EXPECT_TRUE(uploaded) << uploaded.error();
    auto target = OffscreenTarget::create(*gpu_, **renderer, width, height, kFloatFormat, 16);
    EXPECT_TRUE(target) << target.error();
    if (!target) return {};
    auto bytes = (*target)->draw(**renderer);
    EXPECT_TRUE(bytes) << bytes.error();
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(bytes->size() / 4);
    std::memcpy(picture.rgba.data(), bytes->data(), bytes->size());
    return picture;
  }

  std::unique_ptr<Gpu> gpu_;
};

// Pixels where a step() sits right on its threshold may land either side on
// the GPU; everything else must match closely.
void expect_grid_matches(const Picture& picture, float time, std::size_t* line_pixels) {
  std::size_t mismatches = 0, lines = 0;
  const float w = picture.width, h = picture.height;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      auto want = ref::grid(u, v, time, w, h);
      auto got = picture.at(x, y);
      // A line pixel must show the line colour, well apart from the background.
      if (ref::grid_lines(u, v, w, h) > 0) {
        ++lines;
        EXPECT_GT(got[2], 0.045f * ref::vignette(u, v)) << x << "," << y;
      }
      bool close = std::abs(got[0] - want[0]) < 2e-4f && std::abs(got[1] - want[1]) < 2e-4f &&
                   std::abs(got[2] - want[2]) < 2e-4f && got[3] == 1.0f;
      if (!close) ++mismatches;
    }
  }
  EXPECT_LT(mismatches, picture.width * picture.height / 500) << "pixels unlike the grid formula";
  if (line_pixels) *line_pixels = lines;
}

TEST(Shaders, BothProgramsCompileForBothStages) {
  for (auto source : {kGridShaderSource, kCardShaderSource})
    for (auto stage : {ShaderStage::Vertex, ShaderStage::Fragment}) {
      auto words = compile_shader(source, stage, "test");
      ASSERT_TRUE(words) << words.error();
      EXPECT_EQ((*words)[0], 0x07230203u);  // the SPIR-V magic number
    }
  auto broken = compile_shader("#version 450\nvoid main() { nope(); }\n", ShaderStage::Vertex,
                               "Broken Shader");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("Broken Shader"), std::string::npos);
}

TEST_F(Render, TheGridCoversTheSurfaceAsItsFormulaSays) {
  // The primary lines are a fiftieth of a cell wide, so only some sizes put
  // pixel centres on them; 1068 x 601 does, on both axes.
  struct Case {
    float time;
    std::uint32_t width, height;
  };
  for (Case c : {Case{0.0f, 1068, 601}, Case{1.7f, kWidth, kHeight}, Case{40.0f, 1068, 601}}) {
    SCOPED_TRACE(c.time);
    auto picture = draw({c.time, float(c.width), float(c.height)}, {}, c.width, c.height);
    ASSERT_FALSE(picture.rgba.empty());
    std::size_t lines = 0;
    expect_grid_matches(picture, c.time, &lines);
    if (c.width == 1068) EXPECT_GT(lines, 100u);
  }
}

TEST_F(Render, TheVignetteIsOneAtTheCentreAndAboutTwoThirdsAtTheCorners) {
  auto picture = draw({0.0f, kWidth, kHeight}, {});
  ASSERT_FALSE(picture.rgba.empty());
  // Off every grid line, the background is 0.02 times the vignette; at the
  // corners that is well below the clear colour, so the clear never shows.
  auto centre = picture.at(kWidth / 2, kHeight / 2 + 2);
  EXPECT_NEAR(centre[0] / 0.02f, 1.0f, 0.01f);
  const std::pair<std::uint32_t, std::uint32_t> corners[] = {
      {1, 1}, {kWidth - 1, 1}, {1, kHeight - 2}, {kWidth - 1, kHeight - 2}};
  for (auto [x, y] : corners) {
    auto px = picture.at(x, y);
    ASSERT_EQ(ref::grid_lines(uv_x(x), uv_y(y), kWidth, kHeight), 0.0f) << x << "," << y;
    EXPECT_NEAR(px[0] / 0.02f, 1.0f - 0.5f * std::sqrt(0.5f), 0.01f) << x << "," << y;
    EXPECT_LT(px[0], 0.0135f);
  }
}

TEST_F(Render, ACardIsARoundedGlowingRectangleWithYPointingUp) {
  const ref::Vec3 color{0.0f, 0.8f, 1.0f};
  struct Case {
    float time;
    float resonance;
  };
  for (Case c : {Case{0.0f, 0.0f}, Case{0.0f, 0.9f}, Case{0.7f, 1.0f}}) {
    SCOPED_TRACE(c.time);
    SCOPED_TRACE(c.resonance);
    // In the upper half: clip y = 0.5 is a quarter of the height from the top.
    CardInstance card{"c", {0.0f, 0.5f}, kCardScale, {color[0], color[1], color[2]}, c.resonance};
    auto picture = draw({c.time, kWidth, kHeight}, {card});
    ASSERT_FALSE(picture.rgba.empty());

    float hx = ref::card_half_extent(0.3f, c.resonance, c.time);
    float hy = ref::card_half_extent(0.2f, c.resonance, c.time);
    std::size_t inside = 0, mismatches = 0, above_half = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        float cx = uv_x(x) * 2 - 1, cy = 1 - uv_y(y) * 2;
        auto under = ref::grid(uv_x(x), uv_y(y), c.time, kWidth, kHeight);
        std::array<float, 3> want = under;
        // Pixels on the quad's own border may fall either way; skip them.
        float ex = std::abs(std::abs(cx) - hx) * kWidth / 2,
              ey = std::abs(std::abs(cy - 0.5f) - hy) * kHeight / 2;
        if (ex < 1.0f || ey < 1.0f) continue;
        if (std::abs(cx) < hx && std::abs(cy - 0.5f) < hy) {
          float lx = cx / (2 * hx) * 2.5f, ly = (cy - 0.5f) / (2 * hy) * 2.5f;
          auto s = ref::card(lx, ly, color, c.resonance, c.time);
          for (int i = 0; i < 3; ++i) want[i] = s.color[i] * s.alpha + under[i] * (1 - s.alpha);
          if (s.alpha > 0.5f) {
            ++inside;
            if (y < kHeight / 2) ++above_half;
          }
        }
        auto got = picture.at(x, y);
        bool close = std::abs(got[0] - want[0]) < 2e-3f && std::abs(got[1] - want[1]) < 2e-3f &&
                     std::abs(got[2] - want[2]) < 2e-3f;
        if (!close) ++mismatches;
      }
    }
    EXPECT_GT(inside, 300u);
    EXPECT_EQ(above_half, inside) << "the card must sit in the upper half";
    EXPECT_LT(mismatches, kWidth * kHeight / 500);

    // The card's middle is opaque: its own colour, barely darkened.
    const std::uint32_t mx = kWidth / 2, my = kHeight / 4;
    auto middle = picture.at(mx, my);
    float lx = (uv_x(mx) * 2 - 1) / (2 * hx) * 2.5f,
          ly = (1 - uv_y(my) * 2 - 0.5f) / (2 * hy) * 2.5f;
    auto expected = ref::card(lx, ly, color, c.resonance, c.time);
    EXPECT_EQ(middle[3], 1.0f);
    EXPECT_NEAR(middle[1], expected.color[1], 2e-3f);
    EXPECT_NEAR(middle[2], expected.color[2], 2e-3f);
  }
}

TEST_F(Render, WithoutCardsOnlyTheGridIsDrawnAndReleasingCardsClearsTheCounts) {
  auto renderer = Renderer::create(*gpu_, kFloatFormat, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   {0.0f, kWidth, kHeight});
  ASSERT_TRUE(renderer) << renderer.error();
  CardInstance card{"c", {0.0f, 0.0f}, kCardScale, {1, 0, 0}, 0.5f};
  ASSERT_TRUE((*renderer)->upload_cards({card, card}));
  EXPECT_EQ((*renderer)->vertex_count(), 4u);
  EXPECT_EQ((*renderer)->index_count(), 6u);
  EXPECT_EQ((*renderer)->instance_count(), 2u);
  ASSERT_TRUE((*renderer)->upload_cards({}));
  EXPECT_EQ((*renderer)->vertex_count(), 0u);
  EXPECT_EQ((*renderer)->index_count(), 0u);
  EXPECT_EQ((*renderer)->instance_count(), 0u);
  auto target = OffscreenTarget::create(*gpu_, **renderer, kWidth, kHeight, kFloatFormat, 16);
  ASSERT_TRUE(target) << target.error();
  auto bytes = (*target)->draw(**renderer);
  ASSERT_TRUE(bytes);
  Picture picture;
  picture.rgba.resize(bytes->size() / 4);
  std::memcpy(picture.rgba.data(), bytes->data(), bytes->size());
  expect_grid_matches(picture, 0.0f, nullptr);
}

}  // namespace
}  // namespace ovex::painter
