// The pack writer: the publisher's, beside the encoder (the launcher links neither).
#include <utility>

#include "base/digest.h"
#include "base/parallel.h"
#include "update/format/pack_codec.h"

namespace orv {

namespace {

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace

// A constructor cannot return an error, so the first setting out of range is kept as text, and add
// and finish both refuse with it before doing any work.
PackWriter::PackWriter(PackWriterSettings settings, PackSink sink) : settings_(settings), sink_(std::move(sink)) {
    if (settings_.framePlainTarget == 0 || settings_.framePlainTarget > maxPackFramePlainSize) {
        settingsError_ = "pack frame target must be 1 to " + std::to_string(maxPackFramePlainSize) + " bytes";
    } else if (settings_.packTarget == 0 || settings_.packTarget > maxPackTarget) {
        settingsError_ = "pack target must be 1 to " + std::to_string(maxPackTarget) + " bytes";
    } else if (settings_.frame.windowLog > maxPackWindowLog) {
        settingsError_ = "pack window log must be at most " + std::to_string(maxPackWindowLog);
    } else if (!sink_) {
        settingsError_ = "pack writer without a sink";
    }
    // cutFrame compares the batch size with this count and encodePending indexes encoders_ by
    // batch position, so there has to be at least one encoder.
    if (settings_.threads == 0) settings_.threads = 1;
    for (unsigned i = 0; i < settings_.threads; ++i)
        encoders_.push_back(std::make_unique<PackFrameEncoder>(settings_.frame));
}

PackWriter::~PackWriter() = default;

bool PackWriter::add(const ChunkRef& chunk, std::string_view bytes, std::string& error) {
    if (!settingsError_.empty()) return fail(error, settingsError_);
    if (finished_) return fail(error, "pack writer already finished");
    if (chunk.size == 0 || chunk.size > maxChunkSize || bytes.size() != chunk.size)
        return fail(error, "chunk " + chunk.digest + " has " + std::to_string(bytes.size()) + " bytes, not " +
                               std::to_string(chunk.size));
    // The digest is checked here because later steps see only the joined bytes of a frame, where a
    // wrong chunk could no longer be told apart.
    if (sha256Hex(bytes) != chunk.digest) return fail(error, "chunk " + chunk.digest + " has other bytes");
    // Cut before a chunk that would take the frame over the bound; a chunk above it on
    // its own then stands alone in its frame.
    // A failure leaves frames half handed over: the writer takes nothing more.
    if (open_.count != 0 && open_.plain.size() + bytes.size() > maxPackFramePlainSize && !cutFrame(error)) {
        finished_ = true;
        return false;
    }
    // Taken after the possible cut above, which empties open_. If the last frame held chunks 0 to
    // 2, the next one starts with first 3. position_ runs on across packs.
    if (open_.count == 0) open_.first = position_;
    open_.plain.append(bytes);
    ++open_.count;
    ++position_;
    // The target is a threshold, not a limit: with a target of 100, two chunks of 60 bytes give
    // one frame of 120.
    if (open_.plain.size() >= settings_.framePlainTarget && !cutFrame(error)) {
        finished_ = true;
        return false;
    }
    return true;
}

// Queues the open frame and encodes only once there is a frame for each encoder, so a true result
// does not mean the frame has reached a pack yet.
bool PackWriter::cutFrame(std::string& error) {
    pending_.push_back(std::move(open_));
    open_ = Pending{};
    if (pending_.size() < settings_.threads) return true;
    return encodePending(error);
}

bool PackWriter::encodePending(std::string& error) {
    struct Encoded {
        std::string frame, error;
        bool ok = false;
    };
    std::vector<Encoded> encoded(pending_.size());
    // One item per encoder: the batch is never larger than the thread count.
    forEachParallel(pending_.size(), settings_.threads, [&](std::size_t i) {
        encoded[i].ok = encoders_[i]->encode(pending_[i].plain, encoded[i].frame, encoded[i].error);
    });
    // Results are taken in queue order on the calling thread, whichever encoder ended first, so
    // the pack layout does not depend on timing.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!encoded[i].ok) return fail(error, encoded[i].error);
        // The offset is the pack's length before the append: frames of 300 and 200 bytes are
        // recorded at 0 and 300.
        const PackFrame frame{packBytes_.size(), encoded[i].frame.size(), pending_[i].first, pending_[i].count};
        pack_.frames.push_back(frame);
        packBytes_.append(encoded[i].frame);
        // Checked after each frame, so a batch may close several packs and a frame is never split.
        // With a target of 1000, two frames of 600 close a pack of 1200.
        if (packBytes_.size() >= settings_.packTarget && !closePack(error)) return false;
    }
    pending_.clear();
    return true;
}

bool PackWriter::closePack(std::string& error) {
    // The last batch may have closed its pack already; without this, finish would hand the sink an
    // empty one.
    if (pack_.frames.empty()) return true;
    pack_.size = packBytes_.size();
    pack_.digest = sha256Hex(packBytes_);
    if (!sink_(pack_, packBytes_, error)) return false;
    // Entered in the index only once the sink has accepted it, and moved only after the sink call
    // has used it.
    index_.packs.push_back(std::move(pack_));
    pack_ = PackFile{};
    packBytes_.clear();
    return true;
}

bool PackWriter::finish(PackIndex& index, std::string& error) {
    if (!settingsError_.empty()) return fail(error, settingsError_);
    if (finished_) return fail(error, "pack writer already finished");
    // Set before the last work, so a failure below also ends the writer for good.
    finished_ = true;
    // cutFrame would hold back a batch that is not full, so the last frame is queued directly. At
    // most threads - 1 frames were waiting, so the batch still fits the encoders.
    if (open_.count != 0) {
        pending_.push_back(std::move(open_));
        open_ = Pending{};
    }
    if (!encodePending(error) || !closePack(error)) return false;
    index = std::move(index_);
    index_ = PackIndex{};
    return true;
}

}  // namespace orv
