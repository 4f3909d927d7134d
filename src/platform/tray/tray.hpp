#pragma once
// The tray icon with its menu. Platform-neutral: nothing of D-Bus, GTK or X11 shows through here.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/image/image.hpp"
#include "base/result.hpp"

namespace hushbox::tray {

enum class Button { left, right, middle };
enum class ButtonState { down, up };

struct Click {
    Button button;
    ButtonState state;
};
struct DoubleClick {
    Button button;
};
struct PointerEntered {};
struct PointerMoved {};
struct PointerLeft {};

using PointerEvent = std::variant<Click, DoubleClick, PointerEntered, PointerMoved, PointerLeft>;

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};
struct Separator {};

using MenuEntry = std::variant<MenuItem, Separator>;

struct Menu {
    std::vector<MenuEntry> entries;
};

using MenuHandler = std::function<void(const std::string& id)>;
using PointerHandler = std::function<void(const PointerEvent& event)>;

struct IconOptions {
    image::Image image;
    // A template image is drawn in the tray's own foreground colour; only its alpha counts.
    bool is_template = false;
    Menu menu;
    bool menu_on_left_click = true;
    MenuHandler on_menu;
    PointerHandler on_pointer;
};

class Icon {
public:
    virtual ~Icon() = default;
    // Whether some tray shows the icon right now; without one the user cannot reach it.
    virtual bool has_host() const = 0;
};

// Creates the icon on the running event loop; it follows trays appearing and going away by itself.
Result<std::unique_ptr<Icon>> create_icon(IconOptions options);

}  // namespace hushbox::tray
