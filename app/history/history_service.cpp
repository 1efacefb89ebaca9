#include "app/history/history_service.h"

#include "app/base/log.h"
#include "app/dispatch/notification_file.h"
#include "app/dispatch/xml_file_handler.h"
#include "app/history/catch_up.h"
#include "util/dialogs.h"
#include "util/phone.h"
#include "util/shared_slot.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;

constexpr char MARK_CREATED[] = "created";
constexpr char MARK_OPENED[] = "opened";
constexpr char DECLINED_REASON[] = "Arrived while Brenvik was not running; not sent (declined at start).";

Origin origin_of(RoadOrigin origin) {
    switch (origin) {
        case RoadOrigin::catch_up:
            return Origin::catch_up;
        case RoadOrigin::resend:
            return Origin::resend;
        case RoadOrigin::watched:
            break;
    }
    return Origin::watched;
}

std::string bounded(const std::string& reason) {
    return stored_text(reason, REASON_CHARS);
}

// Follows one run of the road into the journal. The file's row is written
// with its first outcome, so a file costs one write besides its sends.
class JournalRecord : public RoadRecord {
public:
    JournalRecord(HistoryService& service, FileEntry file, RoadContext context)
        : service_(service), file_(std::move(file)), context_(context) {}

    void understood(const NotificationValues& values, bool document_found) noexcept override {
        file_.voucher = values.voucher;
        file_.party = values.party;
        file_.trn_no = values.trn_no;
        file_.amount = values.amount;
        file_.document_found = document_found;
    }

    void skipped(const std::string& reason) noexcept override { file_outcome(SendState::skipped, reason); }
    void failed(const std::string& reason) noexcept override { file_outcome(SendState::failed, reason); }

    void sending(const std::string& number, const char* kind) noexcept override {
        attempt_.reset();
        number_ = number;
        if (!ensure_file()) {
            return;
        }
        AttemptEntry a;
        a.file_id = *file_id_;
        a.number = number;
        a.kind = kind;
        a.state = SendState::sending;
        a.resend_of = context_.resend_of;
        service_.guarded([&](Journal& j) { attempt_ = j.add_attempt(a); });
        service_.set_in_flight(attempt_);
    }

    void finished(const SendResult& result) noexcept override {
        service_.set_in_flight(std::nullopt);
        if (!attempt_) {
            return;
        }
        SendState state = SendState::failed;
        std::optional<std::string> message_id;
        std::string reason;
        if (!sanitize_phone_number(std::string_view(number_))) {
            state = SendState::skipped;
            reason = bounded(result.text);
        } else if (result.status >= 100 && result.status < 400) {
            state = SendState::sent;
            if (result.message_id) {
                message_id = stored_text(*result.message_id, MESSAGE_ID_CHARS);
            }
        } else {
            reason = bounded(result.text);
        }
        const std::int64_t id = *attempt_;
        attempt_.reset();
        service_.guarded([&](Journal& j) { j.finish_attempt(id, state, result.status, message_id, reason); });
    }

private:
    bool ensure_file() noexcept {
        if (!file_id_) {
            service_.guarded([&](Journal& j) { file_id_ = j.add_file(file_); });
        }
        return file_id_.has_value();
    }

    void file_outcome(SendState state, const std::string& reason) noexcept {
        AttemptEntry a;
        a.state = state;
        a.reason = bounded(reason);
        a.resend_of = context_.resend_of;
        if (file_id_) {
            a.file_id = *file_id_;
            service_.guarded([&](Journal& j) { j.add_attempt(a); });
        } else {
            service_.guarded([&](Journal& j) { file_id_ = j.add_file_outcome(file_, a); });
        }
    }

    HistoryService& service_;
    FileEntry file_;
    RoadContext context_;
    std::optional<std::int64_t> file_id_;
    std::optional<std::int64_t> attempt_;
    std::string number_;
};

// Never destroyed: threads still running at exit may read it.
SharedSlot<HistoryService>& slot() {
    static auto* s = new SharedSlot<HistoryService>;
    return *s;
}

}  // namespace

std::shared_ptr<HistoryService> history_service() {
    return slot().get();
}

void set_history_service(std::shared_ptr<HistoryService> service) {
    slot().set(std::move(service));
}

HistoryService::HistoryService(fs::path path, HistoryOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

std::shared_ptr<HistoryService> HistoryService::start(const fs::path& journal_file, HistoryOptions options) {
    std::shared_ptr<HistoryService> service(new HistoryService(journal_file, std::move(options)));
    // Opening waits for locks and the upkeep reads the whole database: both
    // on the service's thread, so the program's start never waits on them.
    service->post([raw = service.get()] {
        raw->open_journal();
        raw->upkeep();
    });
    service->thread_ = std::thread([raw = service.get()] { raw->run(); });
    return service;
}

std::shared_ptr<Journal> HistoryService::current_journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

bool HistoryService::recording() const {
    return current_journal() != nullptr;
}

std::optional<std::string> HistoryService::not_recording_reason() const {
    std::lock_guard lock(mutex_);
    return off_reason_;
}

bool HistoryService::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void HistoryService::open_journal() {
    last_open_ = options_.clock();
    std::shared_ptr<Journal> journal;
    try {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        Journal::Opened opened = Journal::open(path_, options_.clock, options_.sync, options_.open_busy_timeout);
        journal = std::move(opened.journal);
        if (opened.damaged_copy) {
            log::warning("The history database " + path_.string() + " was damaged: it was kept as " +
                         opened.damaged_copy->string() + " and a new one was started.");
        }
        if (!marks_read_ && !opened.created) {
            read_marks(*journal);
        }
        marks_read_ = true;  // a new journal has nothing to catch up
        // One write with the road's short wait tells whether another program
        // holds the journal locked: then it is not used, rather than making
        // the road find out write by write.
        journal->set_busy_timeout(options_.write_busy_timeout);
        journal->set_mark(opened.created ? MARK_CREATED : MARK_OPENED, last_open_);
    } catch (const std::exception& e) {
        bool say = false;
        {
            std::lock_guard lock(mutex_);
            open_tried_ = true;
            off_reason_ = e.what();
            say = logged_reason_ != e.what();
            off_logged_ = say;
            if (say) {
                logged_reason_ = e.what();
            }
        }
        changed_.notify_all();
        if (say) {
            log::warning("The history database " + path_.string() + " cannot be used: " + e.what() +
                         ". Messages are still sent; they are not recorded.");
        }
        return;
    }
    bool was_off_and_said = false;
    {
        std::lock_guard lock(mutex_);
        was_off_and_said = off_reason_ && off_logged_;
        journal_ = std::move(journal);
        off_reason_.reset();
        open_tried_ = true;
    }
    changed_.notify_all();
    if (was_off_and_said) {
        log::info("The history journal records again.");
    }
}

void HistoryService::read_marks(Journal& journal) {
    for (const char* key : {MARK_CREATED, MARK_HEARTBEAT, MARK_STOPPED}) {
        if (const auto value = journal.mark(key)) {
            previous_end_ = std::max(previous_end_.value_or(*value), *value);
        }
    }
    marks_read_ = true;
}

void HistoryService::upkeep() {
    if (!current_journal()) {
        return;
    }
    // The quick check reads every page: a connection of its own, which
    // holds no lock the road's writes wait for.
    try {
        if (const auto damage = find_damage(path_)) {
            replace_damaged(*damage);
        }
    } catch (const std::exception&) {
        // Unreadable now: the writes say so if it matters.
    }
    // Expired rows go in short batches, so a write of the road between two
    // of them waits one batch at most.
    const std::int64_t now = options_.clock();
    last_prune_ = now;
    for (;;) {
        if (stopping()) {
            return;
        }
        int removed = 0;
        if (!guarded([&](Journal& j) { removed = j.prune_some(options_.prune_batch); })) {
            return;
        }
        if (static_cast<std::size_t>(removed) < options_.prune_batch) {
            break;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, options_.prune_pause, [this] { return stopping_; });
    }
    guarded([&](Journal& j) { j.set_mark(MARK_PRUNED, now); });
}

void HistoryService::replace_damaged(const std::string& damage) {
    std::unique_lock use(journal_use_);
    {
        std::lock_guard lock(mutex_);
        journal_.reset();  // closed here: no write holds it while journal_use_ is ours
    }
    std::shared_ptr<Journal> fresh;
    std::string failure;
    try {
        Journal::Opened opened = Journal::start_over(path_, options_.clock, options_.sync, options_.open_busy_timeout);
        log::warning("The history database " + path_.string() + " was damaged (" + damage + "): it was kept as " +
                     opened.damaged_copy->string() + " and a new one was started.");
        opened.journal->set_mark(MARK_CREATED, options_.clock());
        opened.journal->set_busy_timeout(options_.write_busy_timeout);
        fresh = std::move(opened.journal);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const bool failed = !fresh;
    {
        std::lock_guard lock(mutex_);
        journal_ = std::move(fresh);
        if (failed) {
            off_reason_ = failure;
            off_logged_ = true;
            logged_reason_ = failure;
        }
    }
    if (failed) {
        log::warning("The history database " + path_.string() + " cannot be used: " + failure +
                     ". Messages are still sent; they are not recorded.");
    }
}

HistoryService::~HistoryService() {
    stop();
}

void HistoryService::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    road_stop_->request_stop();
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void HistoryService::stop_recording(const std::shared_ptr<Journal>& journal, const std::string& what) noexcept {
    try {
        bool say = false;
        {
            std::lock_guard lock(mutex_);
            if (journal_ != journal) {
                return;  // stopped already, or replaced meanwhile
            }
            // Each later write would fail the same way, a lock held elsewhere
            // after waiting for it: nothing more is written until the journal
            // is opened again.
            journal_.reset();
            off_reason_ = what;
            say = logged_reason_ != what;
            off_logged_ = say;
            if (say) {
                logged_reason_ = what;
            }
        }
        changed_.notify_all();
        if (say) {
            log::warning("The history journal failed: " + what +
                         ". Messages are still sent; they may not be recorded.");
        }
    } catch (...) {
        // Out of memory while noting it: the road goes on all the same.
    }
}

bool HistoryService::wait_opened(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_tried_ || stopping_; });
}

std::optional<std::int64_t> HistoryService::in_flight_attempt() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void HistoryService::set_in_flight(std::optional<std::int64_t> attempt) {
    std::lock_guard lock(mutex_);
    in_flight_ = attempt;
}

void HistoryService::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool HistoryService::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return (jobs_.empty() && !busy_) || stopping_; });
}

void HistoryService::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job's own failures are logged inside it; the thread goes on.
            }
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        const auto pause =
            journal_ || !open_tried_ ? options_.heartbeat : std::min(options_.heartbeat, options_.reopen_every);
        changed_.wait_for(lock, pause);
        if (stopping_) {
            break;
        }
        lock.unlock();
        tick();
        lock.lock();
    }
}

void HistoryService::tick() {
    const std::int64_t now = options_.clock();
    bool watching = false;
    bool off = false;
    {
        std::lock_guard lock(mutex_);
        watching = watching_;
        off = open_tried_ && !journal_;
    }
    if (off) {
        if (now - last_open_ < options_.reopen_every.count()) {
            return;
        }
        open_journal();
        if (!current_journal()) {
            return;
        }
    }
    if (watching && now - last_heartbeat_ >= options_.heartbeat.count()) {
        last_heartbeat_ = now;
        guarded([&](Journal& j) { j.set_mark(MARK_HEARTBEAT, now); });
    }
    if (now - last_prune_ >= options_.prune_every.count()) {
        upkeep();
    }
}

std::unique_ptr<RoadRecord> HistoryService::begin(const std::string& path, const RoadContext& context) noexcept {
    // Right after start the journal may still be opening: a file that comes
    // then waits for it no longer than a write would wait for a lock.
    if (!wait_opened(options_.write_busy_timeout) || !recording()) {
        return nullptr;
    }
    try {
        FileEntry file;
        file.detected_at = options_.clock();
        file.path = path;
        const FileIdentity id = identify_file(to_path(path));
        file.size = id.size;
        file.content_hash = id.content_hash;
        file.origin = origin_of(context.origin);
        return std::make_unique<JournalRecord>(*this, std::move(file), context);
    } catch (const std::exception&) {
        return nullptr;  // out of memory: this file goes unrecorded
    }
}

void HistoryService::watching_started(const std::vector<fs::path>& folders) noexcept {
    try {
        const std::int64_t now = options_.clock();
        {
            std::lock_guard lock(mutex_);
            watching_ = true;
            last_heartbeat_ = now;
        }
        guarded([&](Journal& j) { j.set_mark(MARK_HEARTBEAT, now); });
        // Decided on the service's thread, after the journal was opened: once
        // per run, and never on the first run of a new journal.
        post([this, folders, now] {
            if (previous_end_ && current_journal() && !asked_.exchange(true)) {
                catch_up(folders, now);
            }
        });
    } catch (...) {
        // Out of memory: no catch-up this time.
    }
}

void HistoryService::watching_stopped() noexcept {
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    const std::int64_t now = options_.clock();
    guarded([&](Journal& j) {
        j.set_mark(MARK_HEARTBEAT, now);
        j.set_mark(MARK_STOPPED, now);
    });
}

void HistoryService::catch_up(const std::vector<fs::path>& folders, std::int64_t until) {
    MissedFiles missed;
    if (!guarded([&](Journal& j) {
            missed = find_missed_files(folders, *previous_end_, until, j, options_.catch_up_limit);
        })) {
        return;
    }
    if (missed.files.empty()) {
        return;
    }
    const std::size_t count = missed.files.size();
    log::info(std::to_string(count) + " notification file" + (count == 1 ? "" : "s") +
              " arrived while Brenvik was not running.");
    if (missed.more > 0) {
        log::warning(std::to_string(missed.more) +
                     " more notification files arrived while Brenvik was not running; only the oldest " +
                     std::to_string(count) + " are offered.");
    }
    if (dialogs()->ask_yes_no("Brenvik", catch_up_question(count))) {
        log::info("Sending the files that arrived while Brenvik was not running, oldest first.");
        for (const auto& file : missed.files) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            // The watcher may have taken it up meanwhile.
            const FileIdentity now = identify_file(to_path(file.path));
            bool known = false;
            guarded([&](Journal& j) { known = j.knows_file(file.path, now.content_hash); });
            if (now.size < 0 || known) {
                continue;
            }
            RoadOptions road;
            road.settle_pause = options_.catch_up_pause;
            road.context.origin = RoadOrigin::catch_up;
            road.stop = road_stop_;
            XMLFileHandler(road).on_created({file.path, false});
        }
        return;
    }
    log::info("The files that arrived while Brenvik was not running are not sent; History shows them as skipped.");
    for (const auto& file : missed.files) {
        FileEntry entry;
        entry.detected_at = options_.clock();
        entry.path = file.path;
        entry.size = file.size;
        entry.content_hash = file.content_hash;
        entry.origin = Origin::catch_up;
        try {
            const NotificationValues values = read_notification_values(NotificationFile::read(to_path(file.path)));
            entry.voucher = values.voucher;
            entry.party = values.party;
            entry.trn_no = values.trn_no;
            entry.amount = values.amount;
        } catch (const std::exception&) {
            // Recorded without its values: what matters is that it is never offered again.
        }
        AttemptEntry outcome;
        outcome.state = SendState::skipped;
        outcome.reason = DECLINED_REASON;
        guarded([&](Journal& j) { j.add_file_outcome(entry, outcome); });
    }
}

void HistoryService::resend(std::vector<HistoryRow> rows) {
    post([this, rows = std::move(rows)] {
        std::vector<std::string> gone;
        for (const auto& row : rows) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            resend_one(row, gone);
        }
        if (!gone.empty()) {
            std::string text = "The notification file is gone, so nothing was sent:";
            for (const auto& path : gone) {
                text += "\n" + path;
            }
            dialogs()->show_warning("Resend", text);
        }
    });
}

void HistoryService::resend_one(const HistoryRow& row, std::vector<std::string>& gone) {
    std::error_code ec;
    if (!fs::is_regular_file(to_path(row.path), ec)) {
        log::warning("Resend: the notification file is gone: " + row.path);
        gone.push_back(row.path);
        return;
    }
    log::info("Resending from History: " + row.path + (row.number ? " to " + *row.number : std::string()));
    RoadOptions road;
    road.settle_pause = std::chrono::milliseconds(0);
    road.context.origin = RoadOrigin::resend;
    road.context.resend_of = row.resend_of.value_or(row.attempt_id);
    road.only_recipient = row.number;
    road.announce = false;
    road.stop = road_stop_;
    XMLFileHandler(road).on_created({row.path, false});
}

}  // namespace brenvik::history
