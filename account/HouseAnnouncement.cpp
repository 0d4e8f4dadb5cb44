/*
 * Writes and reads the one document by which a running house is recognised. start() writes it at
 * once and then on a timer; each round merges into the document, or inserts it when the store has
 * none, and both routes end in stored() on success. A reader fetches the same document and judges
 * its age by the clock it passes in. The counters kept between rounds decide only what is logged,
 * not whether the next round runs.
 */
#include "account/HouseAnnouncement.h"

#include "store/TimeStamp.h"

namespace vesk::account {

nlohmann::json announcementBody(std::int64_t nowMs, std::int64_t startedMs) {
    // The times in words are for people reading the store; devices read the number.
    return {{"refreshedMs", nowMs},
            {"refreshedTime", store::isoTime(nowMs)},
            {"startedTime", store::isoTime(startedMs)},
            {"everyMs", kAnnounceEveryMs}};
}

bool announcementFresh(const nlohmann::json& body, std::int64_t nowMs) {
    if (!body.is_object()) return false;
    auto refreshed = body.find("refreshedMs");
    if (refreshed == body.end() || !refreshed->is_number_integer()) return false;
    std::int64_t at = refreshed->get<std::int64_t>();
    // Both ends count as fresh: at a clock of 1000000 the accepted times run from 910000 to
    // 1090000.
    return at >= nowMs - kAnnouncementFreshMs && at <= nowMs + kAnnouncementFreshMs;
}

void readHousePresence(store::DocumentStore& store, const std::string& database,
                       std::function<std::int64_t()> nowMs, std::function<void(bool)> done) {
    // The clock is read when the answer arrives, not when the fetch is sent, so a slow fetch adds
    // to the announcement's age.
    store.fetchDocument(
        database, kAnnouncementCollection, kAnnouncementId,
        [nowMs, done](const store::StoredDocument& d) { done(announcementFresh(d.body, nowMs())); },
        [done](const store::StoreFailure&) { done(false); });
}

void readHousePresence(store::DocumentStore& store, const std::string& database,
                       std::function<void(bool)> done) {
    readHousePresence(store, database, store::wallClockMs, std::move(done));
}

HouseAnnouncer::HouseAnnouncer(store::DocumentStore& store, engine::Timers& timers,
                               engine::Log& log, std::string database,
                               std::function<std::int64_t()> nowMs)
    : store_(store),
      timers_(timers),
      log_(log),
      database_(std::move(database)),
      nowMs_(std::move(nowMs)) {}

HouseAnnouncer::~HouseAnnouncer() {
    // Ended first, so store answers still on their way do nothing. The timer's callback holds a
    // bare `this` without that guard, which is why it has to be cancelled as well.
    lifetime_.end();
    if (timer_) timers_.cancel(timer_);
}

void HouseAnnouncer::start() {
    if (timer_) return;
    // Set before the first announce(), which puts it into the body. A second start() returns above
    // and keeps the first start time.
    startedMs_ = nowMs_();
    announce();
    timer_ = timers_.start(static_cast<double>(kAnnounceEveryMs), 0, [this](int) { announce(); });
}

void HouseAnnouncer::announce() {
    nlohmann::json body = announcementBody(nowMs_(), startedMs_);
    // Written over in place; the first start on a server inserts it.
    store_.mergeKeys(
        database_, kAnnouncementCollection, kAnnouncementId, body,
        lifetime_.guard([this] { stored(); }),
        lifetime_.guard([this, body](const store::StoreFailure& f) {
            // Only a 404, no such document, leads on to the insert; another failure ends this
            // round and leaves the retry to the timer.
            if (f.httpCode != 404) {
                if (!failing_) log_.info("house: the announcement was not written: " + f.message);
                failing_ = true;
                return;
            }
            store_.insertDocumentWithId(
                database_, kAnnouncementCollection, kAnnouncementId, body,
                lifetime_.guard([this](const store::StoredDocument&) { stored(); }),
                lifetime_.guard([this](const store::StoreFailure& g) {
                    if (!failing_)
                        log_.info("house: the announcement was not written: " + g.message);
                    failing_ = true;
                }));
        }));
}

void HouseAnnouncer::stored() {
    // Logs the first success and each recovery, so it has to run before failing_ is cleared. Two
    // failed rounds and then a good one give one failure line and one success line.
    if (announced_ == 0 || failing_) log_.info("house: announced in the store");
    failing_ = false;
    ++announced_;
}

}  // namespace vesk::account
