/*
 * Turns what a recognizer reports for one or more views of an image into rows of text, from top to
 * bottom, and separately judges whether a bitmap's ink has both dark and light edges. For each
 * view a fast pass over the whole image locates boxes, these are merged into padded regions, and
 * slower passes read the regions. Lines from later views are added where nothing was read before,
 * repeats are dropped, and the rest is grouped along the estimated tilt of the text. Nothing is
 * kept between calls; the order of the views decides which reading wins.
 */
#include "helperkit/ocr_passes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"

namespace tarnu {

// Infinity in x marks the null rectangle, which keeps it distinct from a finite rectangle without
// area.
OCRRect OCRRect::null() {
    const double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
}

bool OCRRect::isNull() const { return std::isinf(x) && x > 0; }

OCRRect OCRRect::united(const OCRRect& other) const {
    // Null has to be handled first: its maxX is infinite and would give the union an infinite
    // width.
    if (isNull()) return other;
    if (other.isNull()) return *this;
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    return {x0, y0, std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0};
}

OCRRect OCRRect::intersection(const OCRRect& other) const {
    if (isNull() || other.isNull()) return null();
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

// Nothing is clamped: a box 0.2 wide inset by 0.15 gets the width -0.1. With dx = -0.1 a box from
// 0.1 to 0.3 becomes 0 to 0.4.
OCRRect OCRRect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
}

namespace OCRInk {

bool mixed(const OCRBitmap& image) {
    const std::int64_t w = image.width;
    const std::int64_t h = image.height;
    // These checks must come before the arithmetic and indexing below: the limit on the sides
    // keeps w * h * 4 within 2^42, and the size test ensures that every pixel has its four bytes.
    if (w <= 0 || h <= 0 || w > (1 << 20) || h > (1 << 20) ||
        image.rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        return false;
    }
    // The factor is capped at 1, so small images keep their size. 2048 × 2 gives 0.25 and would
    // leave a height of 0, which is raised to 1.
    const double s = std::min(512.0 / static_cast<double>(std::max(w, h)), 1.0);
    const std::int64_t tw = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(w) * s));
    const std::int64_t th = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(h) * s));

    // Drawn by area averaging of the premultiplied samples: each target
    // pixel is the mean of the source pixels whose centres fall in it.
    std::vector<unsigned char> target(static_cast<std::size_t>(tw * th * 4));
    for (std::int64_t ty = 0; ty < th; ++ty) {
        // The end of one target row is the start of the next, so no source row is lost or counted
        // twice. In a 1024 × 5 image drawn at 512 × 2, the target rows take source rows 0 to 1 and
        // 2 to 4.
        const std::int64_t y0 = ty * h / th;
        const std::int64_t y1 = std::max(y0 + 1, (ty + 1) * h / th);
        for (std::int64_t tx = 0; tx < tw; ++tx) {
            const std::int64_t x0 = tx * w / tw;
            const std::int64_t x1 = std::max(x0 + 1, (tx + 1) * w / tw);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t y = y0; y < y1; ++y) {
                for (std::int64_t x = x0; x < x1; ++x) {
                    const unsigned char* p = &image.rgba[static_cast<std::size_t>((y * w + x) * 4)];
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            }
            const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            unsigned char* q = &target[static_cast<std::size_t>((ty * tw + tx) * 4)];
            // Adding half the count rounds to the nearest value: a sum of 7 over 4 pixels gives (7
            // + 2) / 4 = 2.
            for (int c = 0; c < 4; ++c) q[c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
        }
    }

    const auto alphaAt = [&](std::int64_t x, std::int64_t y) { return target[static_cast<std::size_t>((y * tw + x) * 4 + 3)]; };
    std::int64_t dark = 0;
    std::int64_t light = 0;
    for (std::int64_t y = 0; y < th; ++y) {
        for (std::int64_t x = 0; x < tw; ++x) {
            const unsigned char alpha = alphaAt(x, y);
            // Pixels less than about a quarter opaque do not count as ink. This also keeps zero
            // out of the division by alpha below.
            if (alpha < 64) continue;
            // An edge pixel has a nearly clear neighbour above, below, left or right. The border
            // of the image does not count as clear, so a fully opaque image has no edges.
            const bool edge = (x > 0 && alphaAt(x - 1, y) < 13) || (x + 1 < tw && alphaAt(x + 1, y) < 13) ||
                              (y > 0 && alphaAt(x, y - 1) < 13) || (y + 1 < th && alphaAt(x, y + 1) < 13);
            if (!edge) continue;
            const unsigned char* p = &target[static_cast<std::size_t>((y * tw + x) * 4)];
            // The samples are premultiplied, so dividing by alpha recovers the ink's own
            // brightness from 0 to 1: half-transparent white, 128 / 128, is still 1. Values from
            // 0.3 to 0.7 count as neither dark nor light.
            const double luma = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / alpha;
            if (luma < 0.3) ++dark;
            if (luma > 0.7) ++light;
        }
    }
    const std::int64_t smaller = std::min(dark, light);
    // 24 against 216 passes, since 240 >= 240; 20 against 200 fails, since 200 < 220.
    return smaller >= 16 && 10 * smaller >= dark + light;
}

}  // namespace OCRInk

namespace OCRPasses {
namespace {

double area(const OCRRect& r) { return r.width * r.height; }

// The list must not be empty; both callers check that first. With an even count the upper of the
// two middle values is taken: 1, 2, 3, 4 gives 3.
double medianHeight(const std::vector<double>& heights) {
    std::vector<double> sorted = heights;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

// The lower-cased text split at white space, empty pieces dropped.
std::vector<std::u32string> words(std::string_view text) {
    // The root locale keeps the comparison of words independent of the language set on the
    // machine.
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    std::vector<std::u32string> out;
    std::u32string current;
    for (const char32_t c : unicode::scalars(lower)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// The key and height are those of the row's first line and stay fixed as lines are added, so a row
// cannot drift downward step by step.
struct Row {
    double key;
    double height;
    std::vector<OCRLine> lines;
};

std::vector<Row> groupRows(const std::vector<OCRLine>& lines, double slope) {
    std::vector<std::pair<double, const OCRLine*>> keyed;
    keyed.reserve(lines.size());
    for (const auto& line : lines) keyed.emplace_back(line.box.midY() - slope * line.box.midX(), &line);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Row> out;
    for (const auto& [key, line] : keyed) {
        if (!out.empty() && std::abs(out.back().key - key) < std::max(out.back().height, line->box.height) * 0.5) {
            out.back().lines.push_back(*line);
        } else {
            out.push_back(Row{key, line->box.height, {*line}});
        }
    }
    return out;
}

// Both axes are normalized separately, so a real angle has to be stretched by the aspect: in an
// image twice as wide as high, 45 degrees is a slope of 2.
double tangentSlope(double aspect, double degrees) { return aspect * std::tan(degrees * std::numbers::pi / 180); }

// Bins too far out to be counted as whole numbers are not scored: such
// boxes do not come from a recognizer.
constexpr double binLimit = 1e15;

// Projects the boxes along the given angle onto a vertical histogram and sums the squared steps
// between neighbouring bins. At the right angle the boxes of a row fall into the same bins, which
// makes the steps steep and the score high.
double profileScore(const std::vector<OCRLine>& kept, double aspect, double bin, double degrees) {
    const double m = tangentSlope(aspect, degrees);
    std::map<std::int64_t, double> histogram;
    for (const auto& line : kept) {
        const OCRRect& box = line.box;
        const double y = box.midY() - m * box.midX();
        const double lo = (y - box.height / 2) / bin;
        const double hi = (y + box.height / 2) / bin;
        if (!std::isfinite(lo) || !std::isfinite(hi) || std::abs(lo) > binLimit || std::abs(hi) > binLimit) continue;
        const auto first = static_cast<std::int64_t>(std::floor(lo));
        const auto last = static_cast<std::int64_t>(std::floor(hi));
        // A box spanning more than 1000 bins is left out, which bounds the work per line.
        if (last - first + 1 > 1000) continue;
        for (std::int64_t j = first; j <= last; ++j) {
            const auto dj = static_cast<double>(j);
            // Each bin receives the part of the box that lies in it, weighted by the box's width.
            // From lo = 1.25 to hi = 2.5, bin 1 gets 0.75 and bin 2 gets 0.5.
            histogram[j] += (std::min(hi, dj + 1) - std::max(lo, dj)) * box.width * aspect;
        }
    }
    double score = 0;
    std::optional<std::pair<std::int64_t, double>> previous;
    for (const auto& [j, v] : histogram) {
        if (previous && previous->first + 1 == j) {
            score += (v - previous->second) * (v - previous->second);
        } else {
            // Missing bins count as zero, so a gap adds the fall from the previous bin as well as
            // the rise to this one. A lone bin of value v thus scores 2v².
            if (previous) score += previous->second * previous->second;
            score += v * v;
        }
        previous = std::pair{j, v};
    }
    if (previous) score += previous->second * previous->second;
    return score;
}

}  // namespace

double scale(std::int64_t width, std::int64_t height) { return std::max(width, height) <= upscaleSide ? 1.5 : 1.0; }

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out = a;
    if (!a.empty() && !b.empty()) out.emplace_back(readBreak);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Walks the boxes from the top down and starts a new block where the gap is more than four times
// the height of the next box, then pads the blocks and merges those that meet. A box 0.02 high
// that tops out at 0.32 below one ending at 0.5 starts a new block, since 0.18 > 0.08.
std::vector<OCRRect> textRegions(const std::vector<OCRRect>& boxes) {
    if (boxes.empty()) return {};
    std::vector<OCRRect> sorted = boxes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const OCRRect& a, const OCRRect& b) { return a.midY() > b.midY(); });
    std::vector<double> heights;
    heights.reserve(sorted.size());
    for (const auto& b : sorted) heights.push_back(b.height);
    const double median = medianHeight(heights);

    std::vector<OCRRect> blocks;
    std::optional<OCRRect> block;
    double lowest = std::numeric_limits<double>::infinity();
    for (const auto& box : sorted) {
        if (block && lowest - box.maxY() > 4 * box.height) {
            blocks.push_back(*block);
            block = box;
        } else {
            block = block ? block->united(box) : box;
        }
        lowest = std::min(lowest, box.minY());
    }
    blocks.push_back(*block);

    // Padding is at least 0.02 vertically and 0.1 horizontally, so that a box cut too tight by the
    // fast pass does not clip the text.
    const double pad = std::max(2 * median, 0.02);
    std::vector<OCRRect> out;
    for (const auto& b : blocks) {
        OCRRect current = b.insetBy(-std::max(pad, 0.1), -pad).intersection(whole);
        // A merge can make the region reach one that it missed before, so the search starts over
        // until nothing meets it. The regions returned therefore do not overlap, and no text is
        // read twice.
        while (true) {
            const auto it = std::find_if(out.begin(), out.end(), [&](const OCRRect& r) { return r.intersects(current); });
            if (it == out.end()) break;
            current = it->united(current);
            out.erase(it);
        }
        out.push_back(current);
    }
    return out;
}

// Measured against the smaller box, so a small box inside a large one counts as covered. Exactly
// half is not enough, and a box without area overlaps nothing.
bool overlapsMoreThanHalf(const OCRRect& a, const OCRRect& b) {
    const OCRRect both = a.intersection(b);
    if (both.isNull()) return false;
    const double smaller = std::min(area(a), area(b));
    if (!(smaller > 0)) return false;
    return area(both) > 0.5 * smaller;
}

// A line is dropped when an earlier one covers its place and has the same words, regardless of
// case and spacing. The first is the one kept, so callers put the preferred reading first. kept
// and keptWords must grow in step.
std::vector<OCRLine> droppingRepeats(const std::vector<OCRLine>& lines) {
    std::vector<OCRLine> kept;
    std::vector<std::vector<std::u32string>> keptWords;
    for (const auto& line : lines) {
        std::vector<std::u32string> w = words(line.text);
        bool repeated = false;
        for (std::size_t i = 0; i < kept.size() && !repeated; ++i) {
            repeated = overlapsMoreThanHalf(kept[i].box, line.box) && keptWords[i] == w;
        }
        if (repeated) continue;
        kept.push_back(line);
        keptWords.push_back(std::move(w));
    }
    return kept;
}

// Returns the tilt in degrees, or 0 when the evidence is weak. Scans from -7 to 7 in half degrees,
// refines around the best angle, then accepts it only if it groups the lines better than no tilt
// does.
double skewDegrees(const std::vector<OCRLine>& lines, double aspect) {
    std::vector<OCRLine> kept;
    for (const auto& line : lines) {
        const OCRRect& b = line.box;
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height)) continue;
        if (b.height > 1 || !(b.midY() > -1 && b.midY() < 2) || !(b.midX() > -2 && b.midX() < 2)) continue;
        kept.push_back(line);
    }
    if (kept.size() < 3) return 0;
    std::vector<double> heights;
    for (const auto& line : kept) heights.push_back(line.box.height);
    // A quarter of the median height spreads a typical line over about four bins, fine enough to
    // show small shifts.
    const double bin = 0.25 * medianHeight(heights);
    // Written as negations so that a NaN is refused as well.
    if (!(bin > 0) || !(aspect > 0)) return 0;

    const auto score = [&](double degrees) { return profileScore(kept, aspect, bin, degrees); };
    double best = -7;
    double bestScore = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 28; ++i) {
        const double angle = -7 + 0.5 * i;
        const double s = score(angle);
        if (s > bestScore) {
            bestScore = s;
            best = angle;
        }
        lowest = std::min(lowest, s);
    }
    // A profile whose best angle does not beat the worst by half has no clear direction. A best
    // angle at either end is refused because the real peak may lie outside the range.
    if (lowest <= 0 || bestScore < 1.5 * lowest || std::abs(best) >= 7) return 0;

    double c = best;
    double cScore = bestScore;
    // Both neighbours are compared from the same centre before it moves. The steps add up to at
    // most 0.4375, so the result stays short of the next half degree.
    for (const double delta : {0.25, 0.125, 0.0625}) {
        double pick = c;
        double pickScore = cScore;
        if (const double s = score(c - delta); s > cScore) {
            pick = c - delta;
            pickScore = s;
        }
        if (const double s = score(c + delta); s > pickScore) {
            pick = c + delta;
            pickScore = s;
        }
        c = pick;
        cScore = pickScore;
    }
    if (std::abs(c) < 0.1) return 0;

    // Only rows holding at least two lines can show that a tilt lines text up. Two such rows are
    // needed, and the tilt must also leave fewer rows than level grouping.
    const std::vector<Row> tilted = groupRows(kept, tangentSlope(aspect, c));
    const auto shared = std::count_if(tilted.begin(), tilted.end(), [](const Row& r) { return r.lines.size() >= 2; });
    if (shared < 2) return 0;
    const std::vector<Row> level = groupRows(kept, 0);
    return tilted.size() < level.size() ? c : 0;
}

std::vector<std::string> rows(const std::vector<OCRLine>& lines, double aspect) {
    const double theta = skewDegrees(lines, aspect);
    std::vector<std::string> out;
    // Takes in the lines that the skew estimate left out too, so no text is lost there.
    for (Row& row : groupRows(lines, tangentSlope(aspect, theta))) {
        std::stable_sort(row.lines.begin(), row.lines.end(),
                         [](const OCRLine& a, const OCRLine& b) { return a.box.minX() < b.box.minX(); });
        std::string text;
        for (std::size_t i = 0; i < row.lines.size(); ++i) {
            if (i > 0) text += "   ";
            text += row.lines[i].text;
        }
        out.push_back(std::move(text));
    }
    return out;
}

// Keeps both a merged list over the views and each view's own reading, since the merge hides where
// a later view read the same spot differently.
std::expected<Result, OCRViewError> read(double aspect, std::span<const View> views) {
    std::vector<OCRLine> accumulated;
    bool located = false;
    std::vector<std::vector<OCRLine>> readings;
    for (const View& view : views) {
        const auto quick = view(Level::fast, whole);
        if (!quick) return std::unexpected(quick.error());
        std::vector<OCRLine> reading;
        if (!quick->empty()) {
            located = true;
            std::vector<OCRRect> boxes;
            boxes.reserve(quick->size());
            for (const auto& line : *quick) boxes.push_back(line.box);
            const std::vector<OCRRect> regions = textRegions(boxes);
            for (const auto& region : regions) {
                const auto lines = view(Level::accurate, region);
                if (!lines) return std::unexpected(lines.error());
                reading.insert(reading.end(), lines->begin(), lines->end());
            }
            if (reading.empty()) {
                for (const auto& region : regions) {
                    const auto lines = view(Level::accurateAnyLanguage, region);
                    if (!lines) return std::unexpected(lines.error());
                    reading.insert(reading.end(), lines->begin(), lines->end());
                }
            }
        }
        // The bound is fixed before adding, so lines are compared with earlier views but not with
        // their own. Overlaps within a view are left to droppingRepeats, which also asks for equal
        // words.
        const std::size_t before = accumulated.size();
        for (const auto& line : reading) {
            bool covered = false;
            for (std::size_t i = 0; i < before && !covered; ++i) covered = overlapsMoreThanHalf(line.box, accumulated[i].box);
            if (!covered) accumulated.push_back(line);
        }
        readings.push_back(std::move(reading));
    }
    // One view having located text is enough to tell this apart from an image without text, which
    // gives an empty list of lines.
    if (accumulated.empty() && located) return Result::locatedButUnread();
    std::vector<std::string> combined = rows(droppingRepeats(accumulated), aspect);
    // With a single view its own rows equal the combined ones, so there is nothing to add.
    if (views.size() < 2) return Result::lines(std::move(combined));
    std::vector<std::vector<std::string>> noted;
    for (const auto& reading : readings) {
        std::vector<std::string> own = rows(droppingRepeats(reading), aspect);
        // Compared with the merged rows alone, which is why the additions are collected first and
        // appended afterwards.
        if (!own.empty() && own != combined) noted.push_back(std::move(own));
    }
    for (const auto& own : noted) combined = joined(combined, own);
    return Result::lines(std::move(combined));
}

std::expected<Result, OCRViewError> read(double aspect, const View& view) {
    return read(aspect, std::span<const View>(&view, 1));
}

}  // namespace OCRPasses
}  // namespace tarnu
