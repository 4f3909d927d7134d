#include "lib/flavour.hpp"

namespace hushbox {

// The product takes no settings from anywhere: no environment, no file, no option.
const Flavour& flavour() {
    static const Flavour product{.pages = &config::compiled_assets()};
    return product;
}

}  // namespace hushbox
