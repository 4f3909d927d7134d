#pragma once
// What sets the test build apart from the product, as one value. flavour_product.cpp makes the
// product's (its pages and nothing else); flavour_test.cpp, linked into hushbox-test alone, makes
// the test build's from its environment. A program links exactly one of the two.
#include <string>
#include <vector>

#include "config/asset_store.hpp"
#include "platform/shell/test_controls.hpp"

namespace hushbox {

struct Flavour {
    // The packed front end: the product's pages, or the test build's with its development controls.
    const config::AssetStore* pages = nullptr;
    // Appended to the torrc: the private test network's client settings.
    std::vector<std::string> extra_torrc_lines;
    shell::TestControls shell;
};

// Made on first use, then the same for the life of the process.
const Flavour& flavour();

}  // namespace hushbox
