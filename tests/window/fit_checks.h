// What fitting a small screen means for the window, shared by the tests that
// put it on one: the statuses it can show, a journal that brings up the line
// about today's failed messages, and the checks that every control is whole
// and reachable inside the screen's free area.
#pragma once

#include "app/window/main_window.h"

#include "app/supervision/session_state.h"

#include <QRect>
#include <optional>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brenvik::testing {

struct FitStatus {
    const char* name;
    std::optional<SessionState> message;  // none: the window as built
};

// Every status message kind, a QR code and a broken one included.
std::vector<FitStatus> all_statuses();

// A message journal in `folder` with two messages failed today.
std::filesystem::path journal_with_failures(const std::filesystem::path& folder);

// Every control is shown whole: inside each of its ancestors, at least its
// minimum height, and inside `room` on the screen; a QR code, when one is
// shown, is drawn whole, square, at least QrLabel::kLeastSide high and no
// larger than it was made.
void expect_reachable(window::MainWindow& w, const QRect& room);

// Shows each status in turn: the window keeps its size, its frame stays
// inside `room`, and every control stays reachable.
void expect_every_status_fits(window::MainWindow& w, const QRect& room, const std::function<void()>& settle);

}  // namespace brenvik::testing
