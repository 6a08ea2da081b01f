/*
 * Checks token estimates and fingerprints on files written into the test's own folder, and reads
 * the debug lines to see how each call ended. Some pictures are real; others have only a forged
 * header announcing a huge size, so that limits can be tried without the pixels. Failures are
 * expected to come back as zero or as an absent value with one debug line, and a refused picture
 * must keep its bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <string>

#include "local/pictures.h"
#include "local_fixture.h"
#include "test_pictures.h"

namespace fs = std::filesystem;
using snip::local::estimate_tokens;
using snip::local::hash_image;
using snip::local::resize_image;
using snip::test::read_bytes;
using snip::test::save_picture;
using snip::test::write_bytes;

namespace {

using Lines = std::vector<std::string>;

class EstimateTest : public snip::test::LocalFixture {};

// `cost_text` is the cost as the debug line spells it, kept apart from the number so that the line
// can be compared letter for letter.
struct EstimateCase {
    int width;
    int height;
    long long tokens;
    double cost;
    const char* cost_text;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside EstimateCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const EstimateCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height;
}

class EstimateTableTest : public EstimateTest,
                          public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(EstimateTableTest, CountsTilesWithFractionsPlusThePrompt) {
    const EstimateCase& c = GetParam();
    const fs::path path = home_ / "shot.png";
    save_picture(path, {c.width, c.height});

    const auto [tokens, cost] = estimate_tokens(path.string());

    EXPECT_EQ(tokens, c.tokens);
    // The cost is expected already rounded to one decimal, since this comparison allows only a few
    // units in the last binary place.
    EXPECT_DOUBLE_EQ(cost, c.cost);
    // The whole list is compared, so one more debug line would fail the test too. The line names
    // the file without its folder.
    EXPECT_EQ(debug_lines(), Lines{"[ESTIMATE] shot.png → " + std::to_string(c.tokens) +
                                   " tokens (≈ " + c.cost_text + "đ) [" + std::to_string(c.width) +
                                   "x" + std::to_string(c.height) + "px]"});
}

// A single pixel leaves little but the fixed part, 50 tokens. Above it the count grows with the
// area: 1500×844 adds 1641 and 1500×1500 adds 2918, about 1.78 times as much, just as 1500 is to
// 844.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         EstimateTableTest,
                         ::testing::Values(EstimateCase{1500, 844, 1691, 6.3, "6.3"},
                                           EstimateCase{1500, 1500, 2968, 11.1, "11.1"},
                                           EstimateCase{1920, 1080, 2739, 10.3, "10.3"},
                                           EstimateCase{1, 1, 50, 0.2, "0.2"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite, so two rows of the same size would clash.
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(EstimateTest, NoPictureGivesZeroAndOneDebugLine) {
    write_bytes(home_ / "doc.pdf", "%PDF-1.4\n");
    const auto [tokens, cost] = estimate_tokens((home_ / "doc.pdf").string());
    EXPECT_EQ(tokens, 0);
    EXPECT_EQ(cost, 0.0);
    const Lines lines = debug_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(lines[0].rfind("Estimate token error: ", 0), 0u);
}

// Path and name stay the same, so a result remembered by path alone would give 1691 again.
TEST_F(EstimateTest, FileReplacedOnDiskIsReadAnew) {
    const fs::path path = home_ / "same.png";
    save_picture(path, {1500, 844});
    EXPECT_EQ(estimate_tokens(path.string()).first, 1691);
    save_picture(path, {1920, 1080});
    EXPECT_EQ(estimate_tokens(path.string()).first, 2739);
}

// A PNG whose header announces `width` × `height` pixels, followed by a few bytes of data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
    // The checksum that PNG requires, worked out bit by bit. Subtracting the lowest bit from 0
    // gives a mask of all ones or all zeros, which applies the polynomial only when that bit is
    // set.
    auto crc32 = [](const std::string& bytes) {
        std::uint32_t crc = 0xffffffffu;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The length counts the data alone, while the checksum covers type and data. It has to be
    // right, or a reader could reject the file for damage and not for its size.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return u32(static_cast<std::uint32_t>(data.size())) + type + data + u32(crc32(type + data));
    };
    // The lengths of these literals are given because they contain zero bytes, at which a plain C
    // string would end.
    const std::string ihdr = u32(width) + u32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

// A small real JPEG whose frame header is changed to announce `width` × `height`.
std::string jpeg_announcing(const fs::path& scratch, std::uint16_t width, std::uint16_t height) {
    save_picture(scratch, {16, 16});
    std::string bytes = read_bytes(scratch);
    // The marker of a baseline frame header. Two bytes of length and one of precision follow it,
    // then height and width, high byte first, so they start at offsets 5 and 7. A width of 60000
    // (0xEA60) is stored as EA 60. Without the marker the result is empty, which the caller
    // checks.
    const auto sof = bytes.find("\xff\xc0");
    if (sof == std::string::npos)
        return {};
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width);
    return bytes;
}

// The sizes are 400,000,000 and 180,000,000 pixels; the second is only a little above the
// 178,944,129 that the next test expects to be accepted.
TEST_F(EstimateTest, HeadersAnnouncingTooManyPixelsAreRefusedBeforeDecoding) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"huge.png", png_header_only(20000, 20000)},
        {"huge.jpg", jpeg_announcing(home_ / "scratch.jpg", 60000, 3000)},
    };
    for (const auto& [name, bytes] : files) {
        ASSERT_FALSE(bytes.empty());
        const fs::path path = home_ / name;
        write_bytes(path, bytes);
        // The debug lines pile up over the loop, so each file is judged by the two added after
        // this count: first the one from resizing, then the one from the estimate.
        const std::size_t before = debug_lines().size();

        resize_image(path.string());
        EXPECT_EQ(estimate_tokens(path.string()).first, 0);

        // Resizing works on the file itself, so a refusal must leave it byte for byte as it was.
        EXPECT_EQ(read_bytes(path), bytes) << name;
        const Lines lines = debug_lines();
        ASSERT_EQ(lines.size(), before + 2) << name;
        EXPECT_EQ(lines[before].rfind("Resize error: ", 0), 0u) << lines[before];
        EXPECT_NE(lines[before].find("pixels"), std::string::npos) << "refused for its size";
        EXPECT_EQ(lines[before + 1].rfind("Estimate token error: ", 0), 0u);
    }
}

TEST_F(EstimateTest, PictureJustUnderTheLimitStillOpens) {
    // 13377 × 13377 = 178,944,129 pixels: announced, not refused (decoding is never reached
    // by the estimate, which reads the header only).
    write_bytes(home_ / "edge.png", png_header_only(13377, 13377));
    EXPECT_GT(estimate_tokens((home_ / "edge.png").string()).first, 0);
}

class HashTest : public snip::test::LocalFixture {};

TEST_F(HashTest, Md5OfTheBytesInLowerCaseHex) {
    // The long case is made of zero bytes, so a reader that stopped at the first zero would give
    // another digest.
    const std::array<std::pair<std::string, std::string>, 3> cases = {{
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(100000, '\0'), "0019d23bef56a136a1891211d7007f6f"},
    }};
    for (const auto& [bytes, digest] : cases) {
        write_bytes(home_ / "f.bin", bytes);
        EXPECT_EQ(hash_image((home_ / "f.bin").string()), std::optional<std::string>(digest));
    }
    EXPECT_TRUE(debug_lines().empty());
}

// Neither the name nor the extension may enter the fingerprint.
TEST_F(HashTest, SameBytesUnderOtherNamesGiveTheSameFingerprint) {
    write_bytes(home_ / "a.png", "\x89PNG same bytes");
    write_bytes(home_ / "b.jpg", "\x89PNG same bytes");
    EXPECT_EQ(hash_image((home_ / "a.png").string()), hash_image((home_ / "b.jpg").string()));
}

TEST_F(HashTest, UnreadableFileIsAbsentWithAHashError) {
    // On Linux a folder can be opened but not read, so the two paths can fail at different steps,
    // yet both must end in an absent value and one line.
    fs::create_directory(home_ / "folder.png");
    for (const fs::path& path : {home_ / "missing.png", home_ / "folder.png"})
        EXPECT_EQ(hash_image(path.string()), std::nullopt) << path;
    const Lines lines = debug_lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("Hash error: ", 0), 0u) << line;
}

}  // namespace
