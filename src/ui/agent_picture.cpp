#include "ui/agent_picture.hpp"

#include "util/files.hpp"

namespace ui {

AgentPicture LoadAgentPicture(const std::string& path, int width, int height) {
    AgentPicture result;
    util::FilePrefix file = util::ReadFilePrefix(path, kMaxPictureFileBytes);
    if (file.error && file.text.empty()) {
        if (file.notRegular) result.refusal = *file.error;
        return result;
    }
    if (file.size > kMaxPictureFileBytes) {
        result.refusal = path + " is " + util::SizeText(file.size) + ", more than the " +
                         util::SizeText(kMaxPictureFileBytes) + " allowed for a picture";
        return result;
    }

    Glib::RefPtr<Gdk::PixbufLoader> loader = Gdk::PixbufLoader::create();
    loader->signal_size_prepared().connect([&](int fullWidth, int fullHeight) {
        if (fullWidth > kMaxPictureSide || fullHeight > kMaxPictureSide) {
            result.refusal = path + " is a picture of " + std::to_string(fullWidth) + " x " +
                             std::to_string(fullHeight) + " pixels, more than the " +
                             std::to_string(kMaxPictureSide) + " x " +
                             std::to_string(kMaxPictureSide) + " allowed";
            loader->set_size(0, 0);  // makes the decoder stop before it takes any memory
        } else {
            loader->set_size(width, height);
        }
    });
    try {
        loader->write(reinterpret_cast<const guint8*>(file.text.data()), file.text.size());
        loader->close();
    } catch (const Glib::Error&) {
        try {
            loader->close();
        } catch (const Glib::Error&) {
        }
        return result;
    }
    if (result.refusal.empty()) result.pixbuf = loader->get_pixbuf();
    // Decoders that cannot scale while decoding are scaled by the loader; one that ignores the
    // size asked for is scaled here, so every tile holds the same picture size.
    if (result.pixbuf &&
        (result.pixbuf->get_width() != width || result.pixbuf->get_height() != height)) {
        result.pixbuf = result.pixbuf->scale_simple(width, height, Gdk::INTERP_BILINEAR);
    }
    return result;
}

}  // namespace ui
