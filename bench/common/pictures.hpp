// Pictures of windows and how the screen benchmarks judge them: whether a captured picture is a
// page, measured against a reference picture of that page taken in the same run.
//
// Pixels match when no colour channel differs by more than 40 (animations, the splash's pulsing
// halo at most ~20, and text antialiasing stay within it). "Ink" is a reference's pixels that
// differ from the page background (its most frequent colour). A picture is the page when, against
// the reference, at least 97% of all its pixels match and at least 90% of the reference's ink
// matches: a window filled with the page colour, or with the page's background but not its text,
// fails the second test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

constexpr int kTolerance = 40;
// A pixel that could not be seen (covered by another window, or off the screen): left out of
// every comparison.
constexpr uint32_t kUnseen = 0x01000000;

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB, or kUnseen
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

struct Reference {
  Image image;
  uint32_t background = 0;
  std::vector<size_t> ink;  // indices
};

// Inline: every pixel of every capture goes through it.
inline bool near(uint32_t a, uint32_t b, int tolerance = kTolerance) {
  const auto channel = [&](int shift) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    return d <= tolerance && d >= -tolerance;
  };
  return channel(0) && channel(8) && channel(16);
}

// The most frequent colour among the seen pixels of the rows from `from_row` down.
uint32_t most_frequent(const Image& image, int from_row = 0);
Reference make_reference(Image image);

// Share of `indices` (all pixels when null) of the reference that match `frame` shifted down by
// `dy` rows; unseen pixels of the frame are left out.
double matching(const Image& frame, const Image& ref, int dy, const std::vector<size_t>* indices);
bool is_page(const Image& frame, const Reference& ref, int dy);
// Share of the seen pixels of the rows from `from_row` down that are near `colour`.
double share_near(const Image& frame, uint32_t colour, int from_row = 0,
                  int tolerance = kTolerance);
// >= 97% of the pixels are the reference's background colour.
bool page_colour_only(const Image& frame, const Reference& ref, int from_row = 0);
// The vertical offset (0-80 rows) that best aligns `frame` with `ref`'s ink: the height of
// whatever the shell puts above the page (its menu bar).
int menu_offset(const Image& frame, const Reference& ref);
// Seen pixels, in number.
size_t seen(const Image& image);

void write_ppm(const std::filesystem::path& file, const Image& image);

double median(std::vector<double> v);
// The nearest-rank percentile (0-100); -1 for no values.
double percentile(std::vector<double> v, double p);

}  // namespace bench
