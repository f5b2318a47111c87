#include "pictures.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unordered_map>

namespace bench {

uint32_t most_frequent(const Image& image, int from_row) {
  std::unordered_map<uint32_t, size_t> counts;
  const size_t from = static_cast<size_t>(std::max(0, from_row)) * image.width;
  for (size_t i = from; i < image.px.size(); ++i) {
    if (image.px[i] != kUnseen) ++counts[image.px[i]];
  }
  if (counts.empty()) return 0;
  return std::max_element(counts.begin(), counts.end(),
                          [](auto& a, auto& b) { return a.second < b.second; })
      ->first;
}

Reference make_reference(Image image) {
  Reference r{std::move(image), 0, {}};
  r.background = most_frequent(r.image);
  for (size_t i = 0; i < r.image.px.size(); ++i) {
    if (!near(r.image.px[i], r.background)) r.ink.push_back(i);
  }
  return r;
}

double matching(const Image& frame, const Image& ref, int dy, const std::vector<size_t>* indices) {
  size_t total = 0, same = 0;
  const auto test = [&](uint32_t p, uint32_t r) {
    if (p == kUnseen) return;
    ++total;
    same += near(p, r);
  };
  if (indices) {
    for (size_t i : *indices) {
      const int x = static_cast<int>(i % ref.width), y = static_cast<int>(i / ref.width);
      if (y + dy >= frame.height || x >= frame.width) continue;
      test(frame.at(x, y + dy), ref.px[i]);
    }
  } else {
    // Row by row: the whole picture is compared with every capture the benchmarks judge.
    const int rows = std::min(ref.height, frame.height - dy);
    const int columns = std::min(ref.width, frame.width);
    for (int y = 0; y < rows; ++y) {
      const uint32_t* seen_row = &frame.px[static_cast<size_t>(y + dy) * frame.width];
      const uint32_t* ref_row = &ref.px[static_cast<size_t>(y) * ref.width];
      for (int x = 0; x < columns; ++x) test(seen_row[x], ref_row[x]);
    }
  }
  return total ? static_cast<double>(same) / static_cast<double>(total) : 0;
}

bool is_page(const Image& frame, const Reference& ref, int dy) {
  return matching(frame, ref.image, dy, &ref.ink) >= 0.90 &&
         matching(frame, ref.image, dy, nullptr) >= 0.97;
}

double share_near(const Image& frame, uint32_t colour, int from_row, int tolerance) {
  size_t total = 0, same = 0;
  const size_t from = static_cast<size_t>(std::max(0, from_row)) * frame.width;
  for (size_t i = from; i < frame.px.size(); ++i) {
    if (frame.px[i] == kUnseen) continue;
    ++total;
    same += near(frame.px[i], colour, tolerance);
  }
  return total ? static_cast<double>(same) / static_cast<double>(total) : 0;
}

bool page_colour_only(const Image& frame, const Reference& ref, int from_row) {
  return share_near(frame, ref.background, from_row) >= 0.97;
}

int menu_offset(const Image& frame, const Reference& ref) {
  int best = 0;
  double best_share = -1;
  for (int dy = 0; dy <= 80; ++dy) {
    const double share = matching(frame, ref.image, dy, &ref.ink);
    if (share > best_share) best_share = share, best = dy;
  }
  return best;
}

size_t seen(const Image& image) {
  return static_cast<size_t>(
      std::count_if(image.px.begin(), image.px.end(), [](uint32_t p) { return p != kUnseen; }));
}

void write_ppm(const std::filesystem::path& file, const Image& image) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (uint32_t p : image.px) {
    if (p == kUnseen) p = 0x000000;
    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                         static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

}  // namespace bench
