#pragma once
// One window as the program describes it: the compiled-in settings say it, the shell makes it.
#include <string>

namespace hushbox {

struct WindowSettings {
    std::string label;
    std::string start_page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool create_at_start = true;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool closable = true;
    bool decorated = true;
    bool centred = false;
};

}  // namespace hushbox
