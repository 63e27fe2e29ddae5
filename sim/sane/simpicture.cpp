/*
 * Draws a synthetic text page and hands out its RGB bytes from any offset, without holding the
 * whole image in memory. The page is laid out once in micrometres and sampled at pixel centres, so
 * its content keeps its physical size at every resolution. copy turns a byte offset into rows, and
 * makeRow renders each into a single row buffer that is kept while successive rows look alike.
 * Because copying changes that buffer, one Picture must not be read from two threads at once.
 */
#include "simpicture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace simsane
{

namespace
{

// Classic 5x7 dot-matrix letters; bit 4 is the leftmost column.
struct Glyph {
    char c;
    unsigned char rows[7];
};

const Glyph Font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

// A linear search, run for each pixel inside a letter cell. Spaces, lower-case letters and other
// characters without a glyph come out as bare paper.
const unsigned char *glyphRows(char c)
{
    for (const Glyph &g : Font) {
        if (g.c == c)
            return g.rows;
    }
    return nullptr; // blank
}

struct Rgb {
    unsigned char r, g, b;
};

const Rgb Paper{250, 248, 242};
const Rgb Ink{24, 24, 28};
const Rgb TitleInk{28, 48, 150};
const Rgb RuleInk{190, 36, 36};

const char *const Sentences[] = {
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.", "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS.",
    "SPHINX OF BLACK QUARTZ, JUDGE MY VOW.",        "HOW VEXINGLY QUICK DAFT ZEBRAS JUMP.",
    "THE FIVE BOXING WIZARDS JUMP QUICKLY.",        "0123456789 - 9876543210",
};
constexpr int SentenceCount = sizeof Sentences / sizeof Sentences[0];
constexpr int BodyLines = 30;
constexpr std::int64_t Mm = 1000;

} // namespace

// One element of the page, in micrometres on the bed; a rule has no text and
// no dots.
struct Picture::Element {
    // An element covers top up to, but not including, top + height, and is clipped at right. A dot
    // of 0 marks a solid rule.
    std::int64_t top;
    std::int64_t left;
    std::int64_t dot; // size of one dot of the 5x7 letters
    std::int64_t right;
    std::int64_t height;
    std::string text;
    Rgb ink;
};

std::vector<Picture::Element> Picture::layout(int sheet)
{
    const std::int64_t left = 20 * Mm;
    const std::int64_t right = 195 * Mm;
    std::vector<Picture::Element> page;
    const std::int64_t titleDot = 1600;
    page.push_back(
        {18 * Mm, left, titleDot, right, 7 * titleDot, "PAGE " + std::to_string(sheet), TitleInk});
    page.push_back({33 * Mm, left, 0, 190 * Mm, 600, std::string(), RuleInk});
    const std::int64_t dot = 500;
    page.push_back({40 * Mm, left, dot, right, 7 * dot,
                    "SHEET " + std::to_string(sheet) + " OF THE SIMULATED SCANNER", Ink});
    // Starts at 1 because the sheet line already occupies slot 0 at 40 mm. Adding sheet to the
    // index shifts the sentences, so neighbouring sheets differ in every line; the sum must not be
    // negative.
    for (int i = 1; i < BodyLines; ++i) {
        page.push_back({40 * Mm + i * 6 * Mm, left, dot, right, 7 * dot,
                        Sentences[(i + sheet) % SentenceCount], Ink});
    }
    return page;
}

namespace
{

// The weights add up to 1000, so the result stays within 0 to 255 and equal channels keep their
// value.
unsigned char luma(Rgb c)
{
    return static_cast<unsigned char>((c.r * 299 + c.g * 587 + c.b * 114) / 1000);
}

} // namespace

// Rounds down: 210 mm at 300 dpi is 630000 / 254, which gives 2480 pixels. The 64-bit product
// keeps large areas from overflowing int.
int pixelsFor(int fromMm, int toMm, int dpi)
{
    if (toMm <= fromMm || dpi <= 0)
        return 0;
    return static_cast<int>(static_cast<std::int64_t>(toMm - fromMm) * dpi * 10 / 254);
}

Picture::Picture(const Geometry &geometry, int sheet) : g_(geometry), page_(layout(sheet))
{
    columnUm_.resize(static_cast<std::size_t>(std::max(0, g_.pixelsPerLine)));
    // Stores the centre of each pixel column; at 300 dpi and start 0 the first two lie at 42 and
    // 127 micrometres. dpi must not be zero when there are pixels, as it is the divisor.
    for (std::size_t x = 0; x < columnUm_.size(); ++x) {
        columnUm_[x] =
            g_.xStartMm * Mm + (static_cast<std::int64_t>(2 * x + 1) * 25400) / (2 * g_.dpi);
    }
    row_.resize(columnUm_.size() * 3);
}

// Defined here because destroying the vector of elements needs the complete Element type.
Picture::~Picture() = default;

// Three bytes per pixel in every colour mode, as makeRow writes grey and binary values to all
// three channels.
std::size_t Picture::size() const
{
    return columnUm_.size() * 3 * static_cast<std::size_t>(std::max(0, g_.lines));
}

// Returns fewer bytes than asked at the end of the image and 0 beyond it. With 7440 bytes per
// line, offset 7000 and count 1000 take 440 bytes from row 0 and 560 from row 1.
std::size_t Picture::copy(std::size_t offset, unsigned char *out, std::size_t count)
{
    const std::size_t bytesPerLine = row_.size();
    const std::size_t total = size();
    if (bytesPerLine == 0 || offset >= total)
        return 0;
    count = std::min(count, total - offset);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at = offset + done;
        makeRow(static_cast<int>(at / bytesPerLine));
        const std::size_t column = at % bytesPerLine;
        const std::size_t n = std::min(bytesPerLine - column, count - done);
        std::memcpy(out + done, row_.data() + column, n);
        done += n;
    }
    return done;
}

void Picture::makeRow(int row)
{
    const std::int64_t y =
        g_.yStartMm * Mm + (static_cast<std::int64_t>(2 * row + 1) * 25400) / (2 * g_.dpi);
    // The key names what a row shows: -1 for blank paper, otherwise element index times 8 plus dot
    // row. Dot rows run from 0 to 6, so keys of different elements can't collide.
    long key = -1;
    int dotRow = 0;
    const Element *element = nullptr;
    for (std::size_t i = 0; i < page_.size(); ++i) {
        const Element &e = page_[i];
        if (y >= e.top && y < e.top + e.height) {
            element = &e;
            dotRow = e.dot > 0 ? static_cast<int>((y - e.top) / e.dot) : 0;
            key = static_cast<long>(i) * 8 + dotRow;
            break;
        }
    }
    // At 300 dpi from start 0, rows 472 to 477 all fall in the first dot row of element 2 and
    // share key 16, so only the first is drawn. rowKey_ must begin with a value no row can
    // produce, or the first row would be skipped.
    if (key == rowKey_)
        return;
    rowKey_ = key;

    for (std::size_t x = 0; x < columnUm_.size(); ++x) {
        Rgb c = Paper;
        if (element) {
            const std::int64_t at = columnUm_[x] - element->left;
            // Testing at >= 0 first keeps a negative distance from becoming a huge letter index.
            if (at >= 0 && columnUm_[x] < element->right) {
                if (element->dot == 0) {
                    c = element->ink;
                } else {
                    // A letter takes five dot columns plus one blank one. With 500 micrometre dots
                    // a cell is 3000 wide, so at = 7600 is letter 2, column 3, tested with mask
                    // 0x02.
                    const std::int64_t cell = 6 * element->dot;
                    const std::size_t letter = static_cast<std::size_t>(at / cell);
                    const int column = static_cast<int>((at % cell) / element->dot);
                    if (letter < element->text.size() && column < 5) {
                        const unsigned char *rows = glyphRows(element->text[letter]);
                        if (rows && (rows[dotRow] & (0x10 >> column)))
                            c = element->ink;
                    }
                }
            }
        }
        if (g_.mode == ColourMode::Gray) {
            const unsigned char v = luma(c);
            c = {v, v, v};
        } else if (g_.mode == ColourMode::Binary) {
            // Paper has luma 247 and the darkest to lightest inks 24, 53 and 82, so 128 turns all
            // text and the rule black on white.
            const unsigned char v = luma(c) < 128 ? 0 : 255;
            c = {v, v, v};
        }
        row_[3 * x] = c.r;
        row_[3 * x + 1] = c.g;
        row_[3 * x + 2] = c.b;
    }
}

} // namespace simsane
