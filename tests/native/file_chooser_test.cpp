// The shell's real file choosers under a display (CTest runs this under Xvfb): modal to their
// window, proposing the page's name, answering the picked path, and answering nothing however
// else they end.
#include "platform/shell/file_chooser.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

namespace hushbox::shell {
namespace {

namespace fs = std::filesystem;

// An empty path is a valid answer, so `given` tells "answered with nothing" from "not answered
// yet", and `count` exposes a second answer.
struct Answer {
    bool given = false;
    int count = 0;
    std::optional<fs::path> path;
};

// The callback writes through a reference, so the Answer must stay alive until the chooser can no
// longer call back.
PathChosen recorder(Answer& answer) {
    return [&answer](std::optional<fs::path> path) {
        answer.given = true;
        ++answer.count;
        answer.path = std::move(path);
    };
}

class FileChooser : public ::testing::Test {
protected:
    // GTK has to be initialised before the first widget is made, and that needs a display.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under Xvfb"; }

    void SetUp() override {
        char pattern[] = "/tmp/hb-chooser-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // mkdtemp has replaced the X's in the array by now, so this copies the real folder name.
        folder_ = pattern;
        parent_ = new_parent();
    }
    void TearDown() override {
        // The pointer is null when a test has destroyed the parent itself or when SetUp stopped
        // early.
        if (parent_) gtk_widget_destroy(GTK_WIDGET(parent_));
        fs::remove_all(folder_);
    }

    static GtkWindow* new_parent() {
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(window));
        return window;
    }

    // The chooser the shell opened for the parent window.
    GtkFileChooser* shown_chooser() {
        GtkFileChooser* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            // Matching on the transient parent as well as the type and visibility keeps other
            // dialogs, and choosers already hidden, from being taken for the one under test.
            if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_window_get_transient_for(window) == parent_ &&
                gtk_widget_get_visible(GTK_WIDGET(window))) {
                found = GTK_FILE_CHOOSER(window);
            }
        }
        // Only the list belongs to the caller. The windows in it stay GTK's and are not released
        // here.
        g_list_free(toplevels);
        return found;
    }

    // Runs the loop until `done` holds; the test's time limit ends a chooser that never answers.
    template <class Condition>
    void run_until(Condition done) {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
    }

    fs::path folder_;
    GtkWindow* parent_ = nullptr;
};

TEST_F(FileChooser, SaveProposesTheNameModallyAndAnswersThePickedPath) {
    Answer answer;
    show_save_chooser(parent_, "hushbox backup.hbk", recorder(answer));
    GtkFileChooser* chooser = shown_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    gchar* proposed = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(proposed, "hushbox backup.hbk");
    // GTK returns a copy of the name that the caller must free; the folder and file name getters
    // below do the same.
    g_free(proposed);

    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder_.c_str()));
    // The chooser moves to a folder once it has read it.
    run_until([&] {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        // The current folder can be null while there is none yet, so that is checked before the
        // comparison.
        const bool moved = current && folder_ == current;
        g_free(current);
        return moved;
    });
    // The typed name is joined to the chooser's current folder, which is why the move has to
    // finish first. Otherwise the answer would lie outside folder_.
    gtk_file_chooser_set_current_name(chooser, "picked.hbk");
    // Sending the response directly stands in for pressing the accept button.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    run_until([&] { return answer.given; });
    EXPECT_EQ(answer.path, folder_ / "picked.hbk");
    EXPECT_EQ(shown_chooser(), nullptr) << "the dialog is gone once answered";
}

TEST_F(FileChooser, OpenAnswersTheSelectedFile) {
    const fs::path file = folder_ / "backup.hbk";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // chooser reads the folder.
    std::ofstream(file) << "sealed";
    Answer answer;
    show_open_chooser(parent_, recorder(answer));
    GtkFileChooser* chooser = shown_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);

    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, file.c_str()));
    // The selection lands once the chooser has loaded the folder.
    run_until([&] {
        gchar* selected = gtk_file_chooser_get_filename(chooser);
        // The file name stays null until something is selected, so a non-null one marks the end of
        // loading.
        const bool landed = selected != nullptr;
        g_free(selected);
        return landed;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    run_until([&] { return answer.given; });
    EXPECT_EQ(answer.path, file);
}

TEST_F(FileChooser, EveryOtherEndAnswersNothingOnce) {
    struct Case {
        const char* name;
        // The parent is passed by reference so that an ending which destroys it can also clear the
        // fixture's pointer.
        void (*end)(GtkFileChooser* chooser, GtkWindow*& parent);
    };
    const Case cases[] = {
        {"cancel button", [](GtkFileChooser* chooser, GtkWindow*&) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); }},
        {"window closed", [](GtkFileChooser* chooser, GtkWindow*&) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT); }},
        {"parent destroyed",
         [](GtkFileChooser*, GtkWindow*& parent) {
             // The exchange empties parent_ before the widget goes, so neither the next round nor
             // TearDown touches a destroyed window.
             gtk_widget_destroy(GTK_WIDGET(std::exchange(parent, nullptr)));
         }},
    };
    for (const auto& c : cases) {
        for (bool saving : {true, false}) {
            // The "parent destroyed" case leaves no window behind, so its second round, for
            // opening, needs a new one.
            if (!parent_) parent_ = new_parent();
            Answer answer;
            if (saving) {
                show_save_chooser(parent_, "a.hbk", recorder(answer));
            } else {
                show_open_chooser(parent_, recorder(answer));
            }
            GtkFileChooser* chooser = shown_chooser();
            ASSERT_NE(chooser, nullptr) << c.name;
            c.end(chooser, parent_);
            run_until([&] { return answer.given; });
            EXPECT_EQ(answer.path, std::nullopt) << c.name << (saving ? " (save)" : " (open)");
            // Handles whatever is still pending without blocking. A late second answer would
            // arrive here, before the count is checked and while `answer` is still in scope.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            EXPECT_EQ(answer.count, 1) << c.name;
        }
    }
}

}  // namespace
}  // namespace hushbox::shell
