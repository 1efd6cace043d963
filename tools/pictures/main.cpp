// The README's and the demo's pictures: scales a PNG snapshot down, grabs the screen of an X display
// into a PNG of a given size, or lays snapshots out on a contact sheet, each over its label.
//
//   nimbrel-picture scale <in.png> <out.png> <width> <height>
//   nimbrel-picture grab <out.png> <width> <height>      (the root window of $DISPLAY)
//   nimbrel-picture sheet <out.png> <in.png> <label> [<in.png> <label> ...]

#include "ContactSheet.hpp"

#include "platform/draw/PNG.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

platform::PNGImage grabRoot() {
    platform::PNGImage image;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* x = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                          ZPixmap);
    if (x) {
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            return std::uint8_t((pixel & mask) >> std::countr_zero(mask));
        };
        image.width = std::uint32_t(attributes.width);
        image.height = std::uint32_t(attributes.height);
        image.rgba.reserve(std::size_t(image.width) * image.height * 4);
        for (int y = 0; y < attributes.height; ++y) {
            for (int col = 0; col < attributes.width; ++col) {
                const unsigned long p = XGetPixel(x, col, y);
                image.rgba.insert(image.rgba.end(), {channel(p, x->red_mask), channel(p, x->green_mask),
                                                     channel(p, x->blue_mask), 255});
            }
        }
        XDestroyImage(x);
    }
    XCloseDisplay(display);
    return image;
}

/// The image scaled to `width` x `height` by averaging the source pixels each target pixel covers (the
/// whole image, stretched when the aspect differs).
platform::PNGImage scaled(const platform::PNGImage& in, std::uint32_t width, std::uint32_t height) {
    platform::PNGImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t y0 = y * in.height / height, y1 = std::max(y0 + 1, (y + 1) * in.height / height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t x0 = x * in.width / width, x1 = std::max(x0 + 1, (x + 1) * in.width / width);
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::uint32_t sy = y0; sy < y1; ++sy)
                    for (std::uint32_t sx = x0; sx < x1; ++sx) sum += in.rgba[(std::size_t(sy) * in.width + sx) * 4 + c];
                out.rgba[(std::size_t(y) * width + x) * 4 + c] = std::uint8_t(sum / double((y1 - y0) * (x1 - x0)) + 0.5);
            }
        }
    }
    return out;
}

bool write(const platform::PNGImage& image, const std::string& path) {
    const auto png = platform::encodePNG(image.rgba.data(), image.width, image.height, std::size_t(image.width) * 4,
                                         platform::PNGPixels::rgba8);
    if (!png) return false;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return bool(file);
}

int usage() {
    std::fprintf(stderr, "usage: nimbrel-picture scale <in.png> <out.png> <width> <height>\n"
                         "       nimbrel-picture grab <out.png> <width> <height>\n"
                         "       nimbrel-picture sheet <out.png> <in.png> <label> [<in.png> <label> ...]\n");
    return 2;
}

std::optional<platform::PNGImage> read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return platform::decodePNG(bytes.data(), bytes.size());
}

/// The contact sheet of the pictures and labels that follow the output's path, four to a row. A picture
/// that cannot be read leaves a dark cell over its label, and the sheet is still written.
int sheet(const std::vector<std::string>& args) {
    std::vector<pictures::SheetEntry> entries;
    int status = 0;
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
        auto image = read(args[i]);
        if (!image) {
            std::fprintf(stderr, "nimbrel-picture: cannot read %s\n", args[i].c_str());
            status = 1;
        }
        entries.push_back({image.value_or(platform::PNGImage{}), args[i + 1]});
    }
    const auto out = pictures::contactSheet(entries, 4, 480);
    if (!out || !write(*out, args[1])) {
        std::fprintf(stderr, "nimbrel-picture: cannot write %s\n", args[1].c_str());
        return 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    platform::PNGImage image;
    std::size_t next = 0;
    if (args.size() >= 4 && args.size() % 2 == 0 && args[0] == "sheet") return sheet(args);
    if (args.size() == 5 && args[0] == "scale") {
        if (auto decoded = read(args[1])) image = std::move(*decoded);
        next = 2;
    } else if (args.size() == 4 && args[0] == "grab") {
        image = grabRoot();
        next = 1;
    } else {
        return usage();
    }
    const long width = std::strtol(args[next + 1].c_str(), nullptr, 10);
    const long height = std::strtol(args[next + 2].c_str(), nullptr, 10);
    if (width < 1 || height < 1 || width > 8192 || height > 8192) return usage();
    if (image.width == 0 || image.height == 0) {
        std::fprintf(stderr, "nimbrel-picture: no picture to take\n");
        return 1;
    }
    if (!write(scaled(image, std::uint32_t(width), std::uint32_t(height)), args[next])) {
        std::fprintf(stderr, "nimbrel-picture: cannot write %s\n", args[next].c_str());
        return 1;
    }
    return 0;
}
