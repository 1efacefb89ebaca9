#include "app/history/history_service.h"

#include "app/base/log.h"
#include "app/base/notices.h"
#include "app/dispatch/notification_file.h"
#include "app/dispatch/retry_rule.h"
#include "app/dispatch/xml_file_handler.h"
#include "app/history/catch_up.h"
#include "app/history/outbox.h"
#include "configuration/config.h"
#include "util/dialogs.h"
#include "util/phone.h"
#include "util/shared_slot.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace brenvik::history {

// The ids the journal gave a run's rows, filled in by the writer's thread
// as it makes the run's writes (0: not written yet, or given up); the run's
// later writes, queued behind, read them there.
struct RowIds {
    std::atomic<std::int64_t> file{0};
    std::atomic<std::int64_t> attempt{0};
};

namespace {

namespace fs = std::filesystem;

constexpr char MARK_CREATED[] = "created";
constexpr char MARK_OPENED[] = "opened";
constexpr char DECLINED_REASON[] = "Arrived while Brenvik was not watching; not sent (declined at start).";
constexpr char SKIPPED_BY_SETTING[] =
    "Arrived while Brenvik was not watching; not sent (dispatch \u2192 missed_files is \"skip\").";

Origin origin_of(RoadOrigin origin) {
    switch (origin) {
        case RoadOrigin::catch_up:
            return Origin::catch_up;
        case RoadOrigin::resend:
            return Origin::resend;
        case RoadOrigin::retry:
            return Origin::retry;
        case RoadOrigin::watched:
            break;
    }
    return Origin::watched;
}

std::string bounded(const std::string& reason) {
    return stored_text(reason, REASON_CHARS);
}

// Follows one run of the road into the journal. The file's row is written
// with its first outcome, so a file costs one write besides its sends. The
// writes go to the journal's writer; the road waits for none of them, except
// briefly for the row that says a send is going out (see sending).
class JournalRecord : public RoadRecord {
public:
    JournalRecord(std::shared_ptr<HistoryService> service, FileEntry file, RoadContext context, bool duplicate)
        : service_(std::move(service)), file_(std::move(file)), context_(context), duplicate_(duplicate) {
        file_.path = stored_text(file_.path, PATH_CHARS);
    }

    bool already_taken() const noexcept override { return duplicate_; }

    void understood(const NotificationValues& values, bool document_found) noexcept override {
        // Cut as the journal stores them before they wait in the writer's
        // queue: a 6 MB party costs the queue no more than the journal.
        file_.voucher =
            values.voucher ? std::optional<std::string>(stored_text(*values.voucher, VALUE_CHARS)) : std::nullopt;
        file_.party = stored_text(values.party, PARTY_CHARS);
        file_.trn_no = stored_text(values.trn_no, VALUE_CHARS);
        file_.amount = stored_text(values.amount, VALUE_CHARS);
        file_.document_found = document_found;
    }

    void skipped(const std::string& reason) noexcept override { file_outcome(SendState::skipped, reason); }
    void failed(const std::string& reason) noexcept override { file_outcome(SendState::failed, reason); }

    void sending(const std::string& number, const char* kind) noexcept override {
        try {
            number_ = stored_text(number, VALUE_CHARS);
            current_ = std::make_shared<RowIds>();
            AttemptEntry a;
            a.number = number_;
            a.kind = kind;
            a.state = SendState::sending;
            a.resend_of = context_.resend_of;
            const auto ticket =
                service_->submit_write([ids = ids_, current = current_, file = file_, a](Journal& j) mutable {
                    if (ids->file.load() == 0) {
                        ids->file = j.add_file(file);
                    }
                    a.file_id = ids->file.load();
                    current->attempt = j.add_attempt(a);
                });
            // A send whose row is not in the journal would be sent again
            // after a crash: the road waits a moment for the writer while its
            // writes go through, and otherwise notes the run incomplete
            // beside the journal before the request goes out.
            if (ticket && !service_->wait_written(*ticket)) {
                service_->note_unconfirmed();
            }
            service_->set_in_flight(current_);
        } catch (...) {
            service_->note_missed_write();  // out of memory: this row is lost
        }
    }

    void finished(const SendResult& result) noexcept override {
        service_->set_in_flight(nullptr);
        try {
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
            } else if (result.outcome_unknown) {
                // The request went out whole: the gateway may have sent it.
                state = SendState::unknown;
                reason = bounded(result.text);
            } else {
                reason = bounded(result.text);
            }
            if (state == SendState::sent && context_.resend_of) {
                // Known at once, before the writer records it: a retry or
                // resend of this message that comes next sends nothing.
                service_->note_delivered(*context_.resend_of);
            }
            SendResult kept = result;
            kept.text = bounded(result.text);
            // The writer ends before its service does: a plain pointer, so
            // that no job holds the service (whose end stops the writer).
            service_->submit_write([service = service_.get(), ids = ids_, current = current_, context = context_,
                                    number = number_, kept, state, message_id, reason](Journal& j) {
                const std::int64_t attempt = current ? current->attempt.load() : 0;
                if (attempt == 0) {
                    service->note_missed_write();  // the attempt's row was lost
                    return;
                }
                j.finish_attempt(attempt, state, kept.status, message_id, reason);
                service->after_send(j, context, attempt, ids->file.load(), number, kept, state, reason);
            });
        } catch (...) {
            service_->note_missed_write();
        }
        current_.reset();
    }

private:
    void file_outcome(SendState state, const std::string& reason) noexcept {
        try {
            AttemptEntry a;
            a.state = state;
            a.reason = bounded(reason);
            a.resend_of = context_.resend_of;
            service_->submit_write([ids = ids_, file = file_, a](Journal& j) mutable {
                if (ids->file.load() != 0) {
                    a.file_id = ids->file.load();
                    j.add_attempt(a);
                } else {
                    ids->file = j.add_file_outcome(file, a);
                }
            });
        } catch (...) {
            service_->note_missed_write();
        }
    }

    std::shared_ptr<HistoryService> service_;
    FileEntry file_;
    RoadContext context_;
    std::shared_ptr<RowIds> ids_ = std::make_shared<RowIds>();
    std::shared_ptr<RowIds> current_;  // the send going out now: its attempt's id
    std::string number_;
    bool duplicate_ = false;
};

std::string taken_key(const std::string& path, const std::string& content_hash) {
    return path + '\n' + content_hash;
}

std::string count_text(std::size_t count) {
    return std::to_string(count) + " notification file" + (count == 1 ? "" : "s");
}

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
    journal_changed();  // another journal, or none: what is shown of it changes
}

HistoryService::HistoryService(fs::path path, HistoryOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
    std::error_code ec;
    inherited_note_ = fs::exists(incomplete_note(), ec);
}

std::shared_ptr<HistoryService> HistoryService::start(const fs::path& journal_file, HistoryOptions options) {
    std::shared_ptr<HistoryService> service(new HistoryService(journal_file, std::move(options)));
    // Opening waits for locks and the upkeep reads the whole database: both
    // on the service's thread, so the program's start never waits on them.
    service->post([raw = service.get()] {
        raw->open_journal();
        raw->upkeep();
        raw->ensure_baseline();
    });
    JournalWriter::Hooks hooks;
    hooks.apply = [raw = service.get()](const JournalWriter::Write& write) { return raw->apply_write(write); };
    hooks.missed = [raw = service.get()] { raw->note_missed_write(); };
    hooks.drained = [raw = service.get()] { raw->writes_drained(); };
    service->writer_ = std::make_unique<JournalWriter>(std::move(hooks), service->options_.write_queue_limit,
                                                       service->options_.write_retry);
    service->thread_ = std::thread([raw = service.get()] { raw->run(); });
    return service;
}

std::shared_ptr<Journal> HistoryService::current_journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

bool HistoryService::recording() const {
    std::lock_guard lock(mutex_);
    return journal_ != nullptr && !off_reason_;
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
        const bool first_open = !marks_read_;
        if (first_open && !opened.created) {
            read_marks(*journal);
        }
        marks_read_ = true;
        // One write with the road's short wait tells whether another program
        // holds the journal locked: then it is not used, rather than making
        // the road find out write by write.
        journal->set_busy_timeout(options_.write_busy_timeout);
        journal->set_mark(opened.created ? MARK_CREATED : MARK_OPENED, last_open_);
        if (first_open) {
            // The note as it was at start: one this run left since is its own.
            previous_incomplete_ = journal->mark(MARK_INCOMPLETE).has_value() || inherited_note_.load();
        }
        if (opened.created) {
            previous_end_.reset();  // a new journal: nothing of an older release to carry over
        }
        if (missed_writes_.load() > 0) {
            write_incomplete_mark(*journal);
        }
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
        journal_changed();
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
    journal_changed();
    writer_->wake();  // the writes waiting for it go now
    if (was_off_and_said) {
        log::info("The history journal records again.");
    }
}

void HistoryService::ensure_baseline() {
    bool any = true;
    if (!options_.listed_folders || !guarded([&](Journal& j) { any = j.has_any_baseline(); }) || any) {
        return;
    }
    // The first start (or the first of this release): what the listed
    // folders hold now is older than Brenvik's watch. A journal of an older
    // release still catches up what came after its last mark.
    for (const auto& folder : options_.listed_folders()) {
        guarded([&](Journal& j) { baseline(j, folder, previous_end_); });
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
    journal_changed();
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
    // An open question ends with its answer; the answer is dropped.
    if (asker_.joinable() && asker_.get_id() != std::this_thread::get_id()) {
        asker_.join();
    }
    // Last: the runs above may still have handed writes over.
    if (writer_) {
        writer_->stop();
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
        journal_changed();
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
    if (!in_flight_ || in_flight_->attempt.load() == 0) {
        return std::nullopt;  // none, or its row not in the journal yet
    }
    return in_flight_->attempt.load();
}

void HistoryService::set_in_flight(std::shared_ptr<RowIds> attempt) {
    std::lock_guard lock(mutex_);
    in_flight_ = std::move(attempt);
}

WriteOutcome HistoryService::apply_write(const JournalWriter::Write& write) noexcept {
    std::shared_lock use(journal_use_);
    const std::shared_ptr<Journal> journal = current_journal();
    if (!journal) {
        return WriteOutcome::no_journal;
    }
    try {
        write(*journal);
        generation_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            if (off_reason_ && journal_ == journal) {
                // The lock is gone: the writes that waited for it are made.
                off_reason_.reset();
                if (std::exchange(off_logged_, false)) {
                    logged_reason_.clear();
                    log::info("The history journal records again.");
                }
            }
        }
        journal_changed();
        return WriteOutcome::written;
    } catch (const JournalError& e) {
        if (!e.busy()) {
            stop_recording(journal, e.what());
            return WriteOutcome::failed;
        }
        // Another program holds the lock: the same connection takes the
        // write once it is free, tried again at the writer's pace.
        try {
            bool say = false;
            {
                std::lock_guard lock(mutex_);
                if (journal_ == journal) {
                    off_reason_ = e.what();
                    say = logged_reason_ != e.what();
                    off_logged_ = off_logged_ || say;
                    if (say) {
                        logged_reason_ = e.what();
                    }
                }
            }
            if (say) {
                log::warning("The history journal failed: " + std::string(e.what()) +
                             ". Messages are still sent; their records wait and are written once it is free.");
            }
        } catch (...) {
            // Out of memory while noting it: the write is tried again all the same.
        }
        return WriteOutcome::busy;
    } catch (const std::exception& e) {
        stop_recording(journal, e.what());
    } catch (...) {
        stop_recording(journal, "unknown failure");
    }
    return WriteOutcome::failed;
}

std::optional<std::uint64_t> HistoryService::submit_write(JournalWriter::Write write) noexcept {
    try {
        return writer_->submit(std::move(write));
    } catch (...) {
        note_missed_write();  // out of memory: this write is lost
        return std::nullopt;
    }
}

bool HistoryService::wait_written(std::uint64_t ticket) noexcept {
    try {
        return writer_->wait_done(ticket, options_.send_row_wait);
    } catch (...) {
        return false;
    }
}

void HistoryService::note_unconfirmed() noexcept {
    unconfirmed_ = true;
    if (incomplete_noted_.exchange(true)) {
        return;
    }
    try {
        std::ofstream(incomplete_note()) << "Brenvik could not record everything it sent.\n";
    } catch (...) {
        // Nowhere to note it: the log line says it.
    }
}

void HistoryService::writes_drained() noexcept {
    const std::uint64_t missed = missed_writes_.load();
    if (missed > 0) {
        // Lost writes are marked in the journal as soon as it takes writes.
        if (missed_marked_.load() != missed &&
            apply_write([this](Journal& j) { write_incomplete_mark(j); }) == WriteOutcome::written) {
            missed_marked_ = missed;
        }
        return;
    }
    // Every row waited for is in the journal now: the note this run left
    // beside it says nothing any more.
    if (!unconfirmed_.load()) {
        return;
    }
    unconfirmed_ = false;
    if (inherited_note_.load()) {
        return;  // an earlier run's, still to be told at the next question
    }
    std::error_code ec;
    fs::remove(incomplete_note(), ec);
    incomplete_noted_ = false;
}

void HistoryService::note_delivered(std::int64_t key) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (delivered_.insert(key).second) {
            delivered_order_.push_back(key);
            if (delivered_order_.size() > TAKEN_KEPT) {
                delivered_.erase(delivered_order_.front());
                delivered_order_.pop_front();
            }
        }
    } catch (...) {
        // Out of memory: the journal's own record decides.
    }
}

bool HistoryService::delivered_here(std::int64_t key) const {
    std::lock_guard lock(mutex_);
    return delivered_.count(key) > 0;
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
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, until,
                                     [this] { return (jobs_.empty() && !busy_ && !question_open_) || stopping_; })) {
                return false;
            }
            if (stopping_) {
                return true;
            }
        }
        if (!writer_->wait_settled(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()))) {
            return false;
        }
        // A write's after-effects (a retry put in the outbox) may post no job,
        // but the service may have been given one meanwhile: look again.
        std::lock_guard lock(mutex_);
        if ((jobs_.empty() && !busy_ && !question_open_) || stopping_) {
            return true;
        }
    }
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
        ensure_baseline();
        // The watcher's start could not tell known files from new ones.
        std::vector<fs::path> folders;
        {
            std::lock_guard lock(mutex_);
            folders = watched_folders_;
        }
        if (watching) {
            catch_up_on_start(folders);
        }
    }
    if (watching && now - last_heartbeat_ >= options_.heartbeat.count()) {
        last_heartbeat_ = now;
        guarded([&](Journal& j) { j.set_mark(MARK_HEARTBEAT, now); });
    }
    if (now - last_prune_ >= options_.prune_every.count()) {
        upkeep();
    }
    run_retries(false);
}

bool HistoryService::retry_enabled() const {
    if (options_.retry_failed) {
        return *options_.retry_failed;
    }
    const auto value = Config().get({"dispatch", "retry_failed"});
    return !(value && value->is_boolean() && !value->get<bool>());
}

void HistoryService::after_send(Journal& j, const RoadContext& context, std::int64_t attempt, std::int64_t file_id,
                                const std::string& number, const SendResult& result, SendState state,
                                const std::string& reason) {
    const std::int64_t key = context.resend_of.value_or(attempt);
    if (state == SendState::sent) {
        j.drop_retry(key);
        return;
    }
    if (context.origin == RoadOrigin::resend) {
        return;  // the person's own try: the outbox keeps what it had
    }
    const std::optional<Journal::Retry> existing = j.retry(key);
    if (!surely_not_sent(result) || !retry_enabled()) {
        if (existing) {
            j.drop_retry(key);
        }
        return;
    }
    const std::int64_t now = options_.clock();
    Journal::Retry retry = existing.value_or(Journal::Retry{key, file_id, number, now, 0, 0, {}, {}});
    if (context.origin == RoadOrigin::retry) {
        ++retry.tries;
    }
    retry.next_at = now + retry_delay_ms(retry.tries);
    if (retry.next_at - retry.first_failed_at > GIVE_UP_AFTER_MS) {
        j.drop_retry(key);
        j.finish_attempt(attempt, SendState::failed, result.status, std::nullopt,
                         stored_text(reason + " (" + GAVE_UP + ")", REASON_CHARS));
        log::warning("Retrying the send to " + number + " " + GAVE_UP + "; it stays failed.");
        return;
    }
    j.put_retry(retry);
    log::info("The send to " + number + " did not go out; it is retried at " +
              QDateTime::fromMSecsSinceEpoch(retry.next_at).toLocalTime().toString("HH:mm").toStdString() + ".");
}

void HistoryService::session_working() noexcept {
    try {
        post([this] { run_retries(true); });
    } catch (...) {
        // Out of memory: the retries keep their times.
    }
}

void HistoryService::run_retries(bool all) {
    // The outbox as the last retries left it: their new times are written
    // by the writer, after their sends.
    writer_->wait_settled(std::chrono::seconds(5));
    std::vector<Journal::Retry> due;
    const std::int64_t now = options_.clock();
    if (!guarded([&](Journal& j) { due = j.retries_due(all ? std::nullopt : std::optional<std::int64_t>(now)); })) {
        return;
    }
    for (const auto& retry : due) {
        if (stopping()) {
            return;
        }
        // The content as it was detected, or nothing.
        const FileIdentity id = identify_file(to_path(retry.path));
        if (id.size < 0 || id.content_hash != retry.content_hash) {
            AttemptEntry a;
            a.file_id = retry.file_id;
            a.number = retry.number;
            a.state = SendState::failed;
            a.reason = "The notification file changed or is gone since it was detected; it is not retried.";
            a.resend_of = retry.key;
            guarded([&](Journal& j) {
                j.add_attempt(a);
                j.drop_retry(retry.key);
            });
            log::warning("Not retried: " + retry.path + " changed or is gone since it was detected.");
            continue;
        }
        log::info("Retrying the send to " + retry.number + " for " + retry.path + " (retry " +
                  std::to_string(retry.tries + 1) + ").");
        RoadOptions road;
        road.settle_pause = options_.retry_pause;
        road.context.origin = RoadOrigin::retry;
        road.context.resend_of = retry.key;
        road.only_recipient = retry.number;
        road.announce = false;
        road.stop = road_stop_;
        XMLFileHandler(road).on_created({retry.path, false});
    }
}

std::unique_ptr<RoadRecord> HistoryService::begin(const std::string& path, const RoadContext& context,
                                                  const std::string* content) noexcept {
    // Every run gets a record: its writes go to the writer, which makes them
    // once the journal takes them, and it keeps one file from being taken up
    // twice. The watcher's runs read nothing from the journal and wait for
    // nothing; the service's own (catch-up, retries, resends) read it for
    // their checks, right after start once it is open (or a write's wait).
    if (context.origin != RoadOrigin::watched) {
        wait_opened(options_.write_busy_timeout);
    }
    try {
        FileEntry file;
        file.detected_at = options_.clock();
        file.path = path;
        const FileIdentity id = content ? identify_content(*content) : identify_file(to_path(path));
        file.size = id.size;
        file.content_hash = id.content_hash;
        file.origin = origin_of(context.origin);
        bool duplicate = false;
        if ((context.origin == RoadOrigin::retry || context.unless_delivered) && context.resend_of) {
            // A Resend from History may have delivered it meanwhile (its
            // record maybe still on its way to the journal).
            duplicate = delivered_here(*context.resend_of);
            if (!duplicate) {
                guarded([&](Journal& j) { duplicate = j.delivered(*context.resend_of); });
            }
        } else if (context.origin != RoadOrigin::resend) {
            const std::string key = taken_key(path, id.content_hash);
            if (context.origin == RoadOrigin::catch_up) {
                // Recorded by a run that ended after the catch-up looked.
                guarded([&](Journal& j) { duplicate = j.knows_file(path, id.content_hash); });
            }
            std::lock_guard lock(mutex_);
            // Since the watcher's start, the catch-up and the notifier may
            // both take up one file, the one maybe while it is still being
            // written (another hash): by its path, once.
            auto& other = context.origin == RoadOrigin::catch_up ? watched_paths_ : caught_up_paths_;
            const bool by_path = other.erase(path) > 0;
            duplicate = duplicate || by_path ||
                        (context.origin == RoadOrigin::catch_up ? taken_.count(key) > 0 : caught_up_.count(key) > 0);
            if (!duplicate) {
                (context.origin == RoadOrigin::catch_up ? caught_up_paths_ : watched_paths_).insert(path);
                if (taken_.insert(key).second) {
                    taken_order_.push_back(key);
                    if (taken_order_.size() > TAKEN_KEPT) {
                        taken_.erase(taken_order_.front());
                        taken_order_.pop_front();
                    }
                }
                if (context.origin == RoadOrigin::catch_up) {
                    if (caught_up_.size() >= TAKEN_KEPT) {
                        caught_up_.clear();  // bounded; the journal still knows them
                    }
                    caught_up_.insert(key);
                }
            }
        }
        return std::make_unique<JournalRecord>(shared_from_this(), std::move(file), context, duplicate);
    } catch (const std::exception&) {
        return nullptr;  // out of memory: this file goes unrecorded
    }
}

// The catch-up's rule for one folder whose events were lost while it was
// watched: what the journal and this run know is not unknown.
std::optional<UnknownFiles> HistoryService::unknown_files(const fs::path& folder, std::size_t limit) noexcept {
    try {
        const std::string name = path_to_utf8(folder);
        bool has_baseline = false;
        MissedFiles missed;
        if (!guarded([&](Journal& j) {
                has_baseline = j.has_baseline(name);
                if (has_baseline) {
                    missed = find_missed_files({folder}, j, limit,
                                               [this](const MissedFile& f) { return taken(f.path, f.content_hash); });
                }
            }) ||
            !has_baseline) {
            return std::nullopt;  // old files could not be told from new ones
        }
        UnknownFiles unknown;
        unknown.more = missed.more;
        for (auto& file : missed.files) {
            unknown.paths.push_back(std::move(file.path));
        }
        return unknown;
    } catch (...) {
        return std::nullopt;  // out of memory
    }
}

bool HistoryService::taken(const std::string& path, const std::string& content_hash) const {
    std::lock_guard lock(mutex_);
    return taken_.count(taken_key(path, content_hash)) > 0;
}

void HistoryService::take(const std::string& path, const std::string& content_hash) {
    const std::string key = taken_key(path, content_hash);
    std::lock_guard lock(mutex_);
    if (taken_.insert(key).second) {
        taken_order_.push_back(key);
        if (taken_order_.size() > TAKEN_KEPT) {
            taken_.erase(taken_order_.front());
            taken_order_.pop_front();
        }
    }
}

fs::path HistoryService::incomplete_note() const {
    fs::path note = path_;
    note += ".incomplete";
    return note;
}

void HistoryService::note_missed_write() noexcept {
    missed_writes_.fetch_add(1);
    if (incomplete_noted_.exchange(true)) {
        return;
    }
    // Beside the journal, which cannot take it now: the next start must know
    // that "not in the journal" may mean "sent", even after a crash.
    try {
        std::ofstream(incomplete_note()) << "Brenvik could not record everything it sent.\n";
    } catch (...) {
        // Nowhere to note it: the log line says it.
    }
}

void HistoryService::write_incomplete_mark(Journal& journal) {
    journal.set_mark(MARK_INCOMPLETE, options_.clock());
}

void HistoryService::clear_incomplete_note() {
    if (missed_writes_.load() > 0 || unconfirmed_.load()) {
        return;  // this run's own record is incomplete too
    }
    guarded([&](Journal& j) { j.execute(std::string("DELETE FROM marks WHERE key='") + MARK_INCOMPLETE + "'"); });
    std::error_code ec;
    fs::remove(incomplete_note(), ec);
    inherited_note_ = false;
}

void HistoryService::baseline(Journal& journal, const fs::path& folder, std::optional<std::int64_t> born_until) {
    const auto files = baseline_of(folder, born_until);
    journal.add_baseline(path_to_utf8(folder), files);
}

void HistoryService::folders_added(std::vector<fs::path> folders) {
    // Listed now, hashed on the service's thread: a file exported right after
    // the Save is not in the list, so it is caught up, never taken as old.
    std::vector<std::pair<fs::path, std::vector<fs::path>>> listed;
    for (auto& folder : folders) {
        std::vector<fs::path> entries = xml_files_in(folder);
        listed.emplace_back(std::move(folder), std::move(entries));
    }
    post([this, listed = std::move(listed)] {
        for (const auto& [folder, entries] : listed) {
            std::vector<Journal::BaselineFile> files;
            for (const auto& entry : entries) {
                const FileIdentity id = identify_file(entry);
                if (id.size >= 0) {
                    files.push_back({path_to_utf8(entry), id.content_hash});
                }
            }
            // A structured binding cannot be captured by every compiler.
            const std::string folder_text = path_to_utf8(folder);
            guarded([&](Journal& j) { j.add_baseline(folder_text, files); });
        }
    });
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
    } catch (...) {
        // Out of memory: no mark this time.
    }
    catch_up_on_start(folders);
}

void HistoryService::catch_up_on_start(const std::vector<fs::path>& folders) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            watched_folders_ = folders;
            // By path only since this start (a later file of that name is
            // another export); by path and content for the whole run, since
            // the notifier's report may come after the watcher started again.
            caught_up_paths_.clear();
            watched_paths_.clear();
            if (catch_up_queued_) {
                return;  // the one waiting looks at the folders as they are then
            }
            catch_up_queued_ = true;
        }
        post([this] {
            std::vector<fs::path> now_watched;
            {
                std::lock_guard lock(mutex_);
                catch_up_queued_ = false;
                now_watched = watched_folders_;
            }
            catch_up(now_watched);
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

void HistoryService::catch_up(const std::vector<fs::path>& folders) {
    // A folder that came onto the list without a Save (config.json edited by
    // hand): what it holds now is taken as its baseline.
    for (const auto& folder : folders) {
        const std::string name = path_to_utf8(folder);
        bool known = true;
        if (!guarded([&](Journal& j) { known = j.has_baseline(name); })) {
            return;  // known files cannot be told from new ones: the journal's return catches up
        }
        if (!known) {
            std::size_t count = 0;
            guarded([&](Journal& j) {
                const auto files = baseline_of(folder);
                count = files.size();
                j.add_baseline(name, files);
            });
            log::info("The watched folder " + name + " is new to Brenvik: the " + count_text(count) +
                      " in it now are taken as handled.");
        }
    }
    while (!stopping() && catch_up_batch(folders)) {
    }
}

bool HistoryService::catch_up_batch(const std::vector<fs::path>& folders) {
    {
        std::lock_guard lock(mutex_);
        if (question_open_) {
            return false;  // its answer looks again; a second question is not stacked
        }
    }
    MissedFiles missed;
    if (!guarded([&](Journal& j) {
            missed = find_missed_files(folders, j, options_.catch_up_limit,
                                       [this](const MissedFile& f) { return taken(f.path, f.content_hash); });
        })) {
        return false;
    }
    if (missed.files.empty()) {
        return false;
    }
    const std::size_t count = missed.files.size();
    log::info(count_text(count) + " arrived while Brenvik was not watching" +
              (missed.more > 0 ? "; " + std::to_string(missed.more) + " more come after these." : "."));
    const bool incomplete = previous_incomplete_;
    MissedFilesMode mode = missed_files_mode(Config().get_text({"dispatch", "missed_files"}, "ask"));
    if (incomplete && mode == MissedFilesMode::send) {
        mode = MissedFilesMode::ask;  // some may have gone out already: the person decides
    }
    switch (mode) {
        case MissedFilesMode::send:
            log::info("Sending them without asking (dispatch \u2192 missed_files is \"send\"), oldest first.");
            notices::post(notices::NoticeKind::missed_files_sent, static_cast<int>(count));
            send_caught_up(missed.files);
            return true;
        case MissedFilesMode::skip:
            log::info("They are not sent (dispatch \u2192 missed_files is \"skip\"); History shows them as skipped.");
            skip_caught_up(missed.files, SKIPPED_BY_SETTING);
            return true;
        case MissedFilesMode::ask:
            break;
    }
    if (incomplete) {
        log::warning("The history of an earlier run is incomplete: some of these may have been sent already.");
    }
    std::vector<ListedFile> listed;
    for (std::size_t i = 0; i < count && i < LISTED_FILES; ++i) {
        listed.push_back(listed_file(missed.files[i]));
    }
    ask_in_background(std::move(missed.files), catch_up_question(listed, count, incomplete), incomplete);
    return false;  // the answer goes on with the next batch
}

void HistoryService::ask_in_background(std::vector<MissedFile> files, std::string question, bool default_no) {
    // The question waits for a person, perhaps all day: on a thread of its
    // own, so that resends and due retries go on meanwhile. It only brings
    // the answer back; what is sent is decided on the service's thread when
    // the answer comes, by the files that are still not known then.
    {
        std::lock_guard lock(mutex_);
        question_open_ = true;
    }
    if (asker_.joinable()) {
        asker_.join();  // the last question's thread, done since its answer was taken
    }
    asker_ = std::thread([this, files = std::move(files), question = std::move(question), default_no]() mutable {
        bool send = false;
        try {
            send = default_no ? dialogs()->ask_yes_no_default_no("Brenvik", question)
                              : dialogs()->ask_yes_no("Brenvik", question);
        } catch (...) {
            // No box could be shown: taken as no.
        }
        bool posted = false;
        try {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                jobs_.push_back([this, files = std::move(files), send] { answered(files, send); });
                posted = true;
            }
        } catch (...) {
            // Out of memory: the files stay unknown and the next start asks again.
        }
        if (!posted) {
            std::lock_guard lock(mutex_);
            question_open_ = false;
        }
        changed_.notify_all();
    });
}

void HistoryService::answered(const std::vector<MissedFile>& files, bool send) {
    {
        std::lock_guard lock(mutex_);
        question_open_ = false;
    }
    log::info(send ? std::string("Sending the files that arrived while Brenvik was not watching, oldest first.")
                   : std::string("The files that arrived while Brenvik was not watching are not sent; History "
                                 "shows them as skipped."));
    if (previous_incomplete_) {
        previous_incomplete_ = false;  // asked once
        clear_incomplete_note();
    }
    // While the question was open the notifier, a resend or another start
    // may have taken some of them up: only those still unknown now.
    std::vector<MissedFile> left;
    for (const auto& file : files) {
        bool known = taken(file.path, file.content_hash);
        if (!known) {
            guarded([&](Journal& j) { known = j.knows_file(file.path, file.content_hash); });
        }
        if (!known) {
            left.push_back(file);
        }
    }
    if (send) {
        send_caught_up(left);  // the road's own check, under its lock, still has the last word
    } else {
        skip_caught_up(left, DECLINED_REASON);
    }
    std::vector<fs::path> folders;
    {
        std::lock_guard lock(mutex_);
        if (!watching_) {
            return;  // the watcher's next start looks again
        }
        folders = watched_folders_;
    }
    while (!stopping() && catch_up_batch(folders)) {
    }
}

void HistoryService::send_caught_up(const std::vector<MissedFile>& files) {
    for (const auto& file : files) {
        if (stopping()) {
            return;
        }
        RoadOptions road;
        road.settle_pause = options_.catch_up_pause;
        road.context.origin = RoadOrigin::catch_up;
        road.stop = road_stop_;
        // The road itself passes over a file that another run took up
        // meanwhile (the notifier's report of it, under the road's lock).
        XMLFileHandler(road).on_created({file.path, false});
        take(file.path, file.content_hash);  // never offered again in this run, recorded or not
    }
}

void HistoryService::skip_caught_up(const std::vector<MissedFile>& files, const std::string& reason) {
    for (const auto& file : files) {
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
        outcome.reason = reason;
        guarded([&](Journal& j) { j.add_file_outcome(entry, outcome); });
        take(file.path, file.content_hash);
    }
}

void HistoryService::resend(std::vector<HistoryRow> rows, DialogParent parent) {
    post([this, rows = std::move(rows), parent] {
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
            dialogs()->show_warning_over(parent, "Resend", text);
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
    // Resend on a row not shown as resolved: a retry may have delivered it
    // since the person looked. A sent row is sent again on purpose.
    road.context.unless_delivered = !row.resolved_at && row.state != SendState::sent;
    road.only_recipient = row.number;
    road.announce = false;
    road.stop = road_stop_;
    XMLFileHandler(road).on_created({row.path, false});
}

}  // namespace brenvik::history
