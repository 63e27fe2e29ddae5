// The simulated scanner's sheets: a deterministic printed page with its
// number in large letters, a red rule and lines of text, laid out in
// millimetres on the scanner bed so that every resolution and scan area shows
// the same paper. Rows are made on demand; a page is never held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simsane
{

enum class ColourMode { Colour, Gray, Binary };

struct Geometry {
    int dpi = 300;
    int xStartMm = 0; // scan area's top-left corner on the bed
    int yStartMm = 0;
    int pixelsPerLine = 0;
    int lines = 0;
    ColourMode mode = ColourMode::Colour;
};

// Pixels of the area between the two edges, in millimetres, at dpi.
int pixelsFor(int fromMm, int toMm, int dpi);

class Picture
{
public:
    // sheet counts from 1 and is what the page shows as its number.
    Picture(const Geometry &geometry, int sheet);
    ~Picture();

    std::size_t size() const; // pixelsPerLine x lines x 3 bytes, RGB

    // Copies up to `count` bytes of the page from byte `offset` on; returns
    // the number copied (less only at the end of the page).
    std::size_t copy(std::size_t offset, unsigned char *out, std::size_t count);

private:
    struct Element;
    static std::vector<Element> layout(int sheet);
    void makeRow(int row);

    Geometry g_;
    std::vector<Element> page_;
    std::vector<std::int64_t> columnUm_; // centre of each column on the bed, micrometres
    std::vector<unsigned char> row_;
    long rowKey_ = -2; // what row_ holds; rows of equal key look the same
};

} // namespace simsane
