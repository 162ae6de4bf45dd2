#pragma once

// The painter's shader formulas written out on the CPU, step by step, so the
// GPU's picture can be checked pixel by pixel.

#include <algorithm>
#include <array>
#include <cmath>

namespace ovex::painter::reference {

using Vec3 = std::array<float, 3>;

inline float fract(float x) {
  return x - std::floor(x);
}
inline float step(float e, float x) {
  return x >= e ? 1.0f : 0.0f;
}
inline float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline Vec3 mix(Vec3 a, Vec3 b, float t) {
  return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t};
}
inline Vec3 add(Vec3 a, Vec3 b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 scale(Vec3 a, float s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}

inline float vignette(float u, float v) {
  return 1.0f - std::hypot(u - 0.5f, v - 0.5f) * 0.5f;
}

// 0, 1 or 2: how many primary grid lines pass through uv.
inline float grid_lines(float u, float v, float width, float height) {
  float x = u * width / height;
  return step(1.0f - 0.002f, fract(x / 0.1f)) + step(1.0f - 0.002f, fract(v / 0.1f));
}

inline Vec3 grid(float u, float v, float time, float width, float height) {
  float x = u * (width / height);
  float g = step(1.0f - 0.002f, fract(x / 0.1f)) + step(1.0f - 0.002f, fract(v / 0.1f));
  float pulse = std::sin(time * 0.5f) * 0.5f + 0.5f;
  float n =
      step(0.995f, fract(x / 0.5f + time * 0.02f)) + step(0.995f, fract(v / 0.5f - time * 0.01f));
  Vec3 overlay = scale(Vec3{0.0f, 0.4f, 0.5f}, pulse * 0.3f);
  Vec3 c = add(mix({0.02f, 0.02f, 0.02f}, {0.05f, 0.05f, 0.06f}, std::clamp(g, 0.0f, 1.0f)),
               scale(overlay, std::clamp(n, 0.0f, 1.0f)));
  return scale(c, vignette(u, v));
}

inline float sd_round_rect(float px, float py) {
  float qx = std::abs(px) - 0.9f + 0.15f, qy = std::abs(py) - 0.9f + 0.15f;
  return std::min(std::max(qx, qy), 0.0f) + std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) -
         0.15f;
}

struct CardSample {
  Vec3 color;
  float alpha;
};

// The card's fragment at local position (px, py), the quad's position × 2.5.
inline CardSample card(float px, float py, Vec3 color, float resonance, float time) {
  float d = sd_round_rect(px, py);
  float alpha = 1.0f - smoothstep(0.0f, 0.015f, d);
  float glow = std::exp(-std::abs(d) * 10.0f) * (0.5f + 1.5f * resonance);
  float inner = (std::sin(time * 2.0f) * 0.5f + 0.5f) * resonance;
  Vec3 c = mix(color, {0.0f, 0.05f, 0.1f}, std::hypot(px, py) * 0.4f);
  c = add(c, scale(color, inner * 0.2f));
  float border = 1.0f - smoothstep(0.0f, 0.02f, std::abs(d));
  c = mix(c, {1.0f, 1.0f, 1.0f}, border * 0.3f);
  c = add(c, scale(color, glow));
  return {c, alpha};
}

// A card's animated half extent in clip space along one axis.
inline float card_half_extent(float scale_factor, float resonance, float time) {
  return 0.5f * scale_factor * (1.0f + std::sin(time * 2.5f) * 0.015f * resonance);
}

}  // namespace ovex::painter::reference
