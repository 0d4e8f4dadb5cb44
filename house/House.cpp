/*
 * Hands store documents to the desks that serve their collections, by a change feed or, where
 * there is none, by repeated listings. Starting makes one record per followed collection, starts
 * the desks and holds back all following until the last desk reports ready. From then on changed
 * ids are fetched one at a time while listings pass on whole documents, so a desk can be handed
 * the same document by both roads. The callbacks into the store and the timers share one lifetime,
 * which stopping ends.
 */
#include "house/House.h"

namespace vesk::house {

// One collection the house follows, and the desk it serves.
struct House::Followed {
    Desk* desk = nullptr;
    std::string collection;
    std::unique_ptr<store::DocumentWatch> watch;
    // Where in the feed the next watch begins: empty at first, and again after the feed has
    // failed.
    std::string next;
    // True while the timer is pending, so that several failures close together arm one timer and
    // not one each.
    bool polling = false;
    engine::TimerId timer = 0;
};

// The context refers to this object's own members, the settings copy included, so they must stay
// declared before it, and a desk may use it only while the house lives.
House::House(engine::Engine& engine, store::DocumentStore& store, HouseSettings settings)
    : engine_(engine),
      store_(store),
      settings_(std::move(settings)),
      context_{engine_, store_, random_, settings_} {}

House::~House() {
    stop();
}

// A null desk, or one that comes after the start, is dropped: start() gathers the collections
// once.
void House::addDesk(std::unique_ptr<Desk> desk) {
    if (!started_ && desk) desks_.push_back(std::move(desk));
}

void House::start() {
    if (started_) return;
    started_ = true;
    // The full count stands before the first desk starts, so a desk that reports ready inside its
    // own start() cannot bring it to zero early. Three desks count 3, 2, 1, 0. Each desk must
    // report exactly once.
    auto waiting = std::make_shared<std::size_t>(desks_.size());
    auto allReady = lifetime_.guard([this] {
        ready_ = true;
        engine_.log().info("house: ready");
        for (auto& f : followed_)
            follow(*f);
    });
    // Filled before any desk starts, because the last report may come while this function still
    // runs. The callbacks keep plain pointers to these records, which the unique_ptr holds in
    // place.
    for (auto& desk : desks_) {
        for (const std::string& collection : desk->collections()) {
            auto f = std::make_unique<Followed>();
            f->desk = desk.get();
            f->collection = collection;
            followed_.push_back(std::move(f));
        }
    }
    if (desks_.empty()) {
        engine_.post(allReady);
        return;
    }
    for (auto& desk : desks_) {
        engine_.log().info("house: starting the " + desk->name() + " desk");
        desk->start(context_, [waiting, allReady] {
            if (--*waiting == 0) allReady();
        });
    }
}

void House::stop() {
    lifetime_.end();
    for (auto& f : followed_) {
        f->watch.reset();
        if (f->timer) engine_.timers().cancel(f->timer);
        f->timer = 0;
    }
}

std::size_t House::open() const {
    std::size_t n = 0;
    for (const auto& d : desks_)
        n += d->open();
    return n;
}

// The feed is watched before the listing, so that nothing written while the listing is read
// falls between the two.
void House::follow(Followed& f) {
    watch(f);
    list(f);
}

void House::watch(Followed& f) {
    Followed* at = &f;
    f.watch = store_.watchDocuments(
        settings_.database, f.collection, {}, f.next, settings_.watchMs,
        lifetime_.guard([this, at](const store::DocumentChanges& changes) {
            // Taken up even when the poll timed out, so that the next watch goes on from there.
            at->next = changes.next;
            if (!changes.timedOut()) fetchChanged(*at, changes.documentIds);
            watch(*at);
        }),
        lifetime_.guard([this, at](const store::StoreFailure& failure) {
            engine_.log().info("house: the change feed of " + at->collection + " failed (" +
                               failure.message + "); listing it every " +
                               std::to_string(static_cast<long>(settings_.pollMs)) + " ms");
            at->watch.reset();
            // The position goes with the failed feed; the listing that follow() makes beside the
            // new watch covers the gap.
            at->next.clear();
            poll(*at);
        }));
    if (!f.watch) {
        engine_.log().info("house: the store has no change feed; listing " + f.collection +
                           " every " + std::to_string(static_cast<long>(settings_.pollMs)) + " ms");
        poll(f);
    }
}

void House::poll(Followed& f) {
    if (f.polling) return;
    f.polling = true;
    Followed* at = &f;
    f.timer = engine_.timers().once(settings_.pollMs, lifetime_.guard([this, at] {
        at->timer = 0;
        at->polling = false;
        // Back to the feed when it answers again; otherwise this keeps listing.
        follow(*at);
    }));
}

void House::list(Followed& f) {
    Followed* at = &f;
    store_.listDocuments(settings_.database, f.collection,
                         lifetime_.guard([at](const std::vector<store::StoredDocument>& documents) {
                             for (const auto& d : documents)
                                 at->desk->handle(at->collection, d);
                         }),
                         lifetime_.guard([this, at](const store::StoreFailure& failure) {
                             engine_.log().info("house: " + at->collection +
                                                " could not be listed (" + failure.message + ")");
                             poll(*at);
                         }));
}

void House::fetchChanged(Followed& f, const std::vector<std::string>& ids) {
    Followed* at = &f;
    for (const std::string& id : ids) {
        if (!f.desk->wants(f.collection, id)) continue;
        store_.fetchDocument(settings_.database, f.collection, id,
                             lifetime_.guard([at](const store::StoredDocument& d) {
                                 at->desk->handle(at->collection, d);
                             }),
                             lifetime_.guard([this, at, id](const store::StoreFailure& failure) {
                                 // Removed since: nothing to serve. Anything else is found by the
                                 // next listing.
                                 if (failure.httpCode == 404) return;
                                 engine_.log().info("house: " + at->collection + " " + id +
                                                    " could not be read (" + failure.message + ")");
                                 // However many of the ids fail, one timer is armed, and its
                                 // listing hands over the whole collection.
                                 poll(*at);
                             }));
    }
}

}  // namespace vesk::house
