// vxhost: a command-line stand-in for the image host. Loads the filter
// plug-in, hands it a layer built from files, calls its selectors in the
// host's order, serves its requests, and writes the layer back to a TIFF file.
//
//   vxhost --plugin LIB --image IN.(png|tif) [--mask MASK.png] [--no-transparency]
//          [--locked-transparency] [--depth 8|16] [--descriptor KEY=true|false|TEXT]...
//          [--about [--about-button 0|1|2]] --out OUT.tif
//
// Prints what the user would have seen (alerts, wait window, web pages opened)
// and the descriptor the plug-in left, one line each, on standard output. The
// exit status is the host result's low byte (0 done, 128 for -128, ...); 2 bad
// arguments, 3 an unreadable input, 4 a plug-in that cannot be loaded, 5 an
// output that cannot be written, each with a one-line reason on standard
// error.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LayerFiles.h"
#include "VxHostSession.h"
#include "cli.h"

namespace {

constexpr const char* kTool = "vxhost";

constexpr const char* kUsage =
    "usage: vxhost --plugin LIB --image IN.(png|tif) [--mask MASK.png] [--no-transparency]\n"
    "              [--locked-transparency] [--depth 8|16] [--descriptor KEY=true|false|TEXT]...\n"
    "              [--about [--about-button 0|1|2]] --out OUT.tif";

int usage(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s\n", kTool, why.c_str(), kUsage);
    return 2;
}

bool parseDescriptorEntry(const std::string& s, vxhost::Descriptor* d) {
    const size_t eq = s.find('=');
    if (eq != 4) return false;
    const DescriptorKeyID key = VX_FOURCC(s[0], s[1], s[2], s[3]);
    const std::string v = s.substr(5);
    if (v == "true")
        d->emplace_back(key, true);
    else if (v == "false")
        d->emplace_back(key, false);
    else
        d->emplace_back(key, v);
    return true;
}

void printDescriptor(const std::optional<vxhost::Descriptor>& d) {
    if (!d) {
        std::printf("descriptor: none\n");
        return;
    }
    std::printf("descriptor:");
    for (const auto& [key, value] : *d) {
        if (const bool* b = std::get_if<bool>(&value))
            std::printf(" %s=%s", vxhost::keyText(key).c_str(), *b ? "true" : "false");
        else
            std::printf(" %s=%s", vxhost::keyText(key).c_str(),
                        std::get<std::string>(value).c_str());
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin, image, mask, out;
    bool transparency = true, locked = false, about = false;
    long depth = 8, aboutButton = 0;
    vxhost::Descriptor descriptor;
    bool haveDescriptor = false;

    vxtool::ArgCursor args(argc, argv);
    while (args.next()) {
        const std::string& o = args.option();
        std::string v;
        if (o == "--plugin" || o == "--image" || o == "--mask" || o == "--out" || o == "--depth" ||
            o == "--descriptor" || o == "--about-button") {
            if (!args.value(&v)) return usage(o + " needs a value");
            if (o == "--plugin") {
                plugin = v;
            } else if (o == "--image") {
                image = v;
            } else if (o == "--mask") {
                mask = v;
            } else if (o == "--out") {
                out = v;
            } else if (o == "--depth") {
                if (!vxtool::parseInt(v, 8, 16, &depth) || (depth != 8 && depth != 16))
                    return usage("--depth must be 8 or 16");
            } else if (o == "--about-button") {
                if (!vxtool::parseInt(v, 0, 2, &aboutButton))
                    return usage("--about-button must be 0, 1 or 2");
            } else {
                if (!parseDescriptorEntry(v, &descriptor))
                    return usage("--descriptor wants KEY=VALUE with a four-character key");
                haveDescriptor = true;
            }
        } else if (o == "--no-transparency") {
            transparency = false;
        } else if (o == "--locked-transparency") {
            locked = true;
        } else if (o == "--about") {
            about = true;
        } else if (o == "--help" || o == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        } else {
            return usage("unknown argument " + std::string(args.raw()));
        }
    }
    if (plugin.empty()) return usage("--plugin is required");
    if (!about && (image.empty() || out.empty())) return usage("--image and --out are required");
    if (locked && !transparency)
        return usage("--locked-transparency needs a transparency (not --no-transparency)");

    vxhost::Layer layer = vxhost::Layer::blank(1, 1, depth == 16, true, false, 0);
    std::string error;
    if (!image.empty()) {
        vxhost::Picture picture, maskPicture;
        if (!vxhost::readPicture(image, &picture, &error)) return vxtool::failLine(kTool, 3, error);
        if (!mask.empty() && !vxhost::readPicture(mask, &maskPicture, &error))
            return vxtool::failLine(kTool, 3, error);
        if (!vxhost::layerFromPictures(picture, mask.empty() ? nullptr : &maskPicture, transparency,
                                       depth == 16, &layer, &error))
            return vxtool::failLine(kTool, 3, error);
        layer.lockedTransparency = locked;
    }

    void* lib = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return vxtool::failLine(kTool, 4, std::string("cannot load the plug-in: ") + ::dlerror());
    auto entry = reinterpret_cast<PluginMainProc>(::dlsym(lib, "PluginMain"));
    if (!entry) {
        ::dlclose(lib);
        return vxtool::failLine(kTool, 4, plugin + " has no PluginMain");
    }

    vxhost::Options options;
    options.aboutButton = int(aboutButton);
    if (haveDescriptor) options.descriptor = descriptor;
    OSErr result;
    {
        vxhost::Session session(std::move(layer), options, entry);
        result = about ? session.runAbout() : session.runFilter();
        for (const vxhost::Alert& a : session.alerts()) {
            std::printf("alert: %s: %s [", a.message.c_str(), a.informative.c_str());
            for (size_t i = 0; i < a.buttons.size(); ++i)
                std::printf("%s%s", i ? " | " : "", a.buttons[i].c_str());
            std::printf("]\n");
        }
        for (const std::string& e : session.waitEvents())
            if (e != "idle") std::printf("wait window: %s\n", e.c_str());
        for (const std::string& u : session.urls()) std::printf("browse: %s\n", u.c_str());
        if (!about) printDescriptor(session.descriptor());
        for (const std::string& m : session.misuse()) std::printf("host misuse: %s\n", m.c_str());
        std::printf("result: %d\n", int(result));
        std::fflush(stdout);
        // Unloaded while the host's suites still exist: the plug-in gives
        // back what it holds as it goes.
        ::dlclose(lib);
        if (!out.empty() && !vxhost::writeLayerTiff(session.layer(), out, &error))
            return vxtool::failLine(kTool, 5, error);
    }
    return static_cast<uint16_t>(result) & 0xFF;
}
