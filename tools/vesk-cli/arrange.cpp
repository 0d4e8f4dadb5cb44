// vesk-cli arrange: the arrangement of a hand written as text, as JSON.
#include <algorithm>
#include <cctype>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cards_text.h"
#include "command.h"
#include "game/Arrangement.h"
#include "game/CardText.h"

namespace vesk::cli {
namespace {

using game::CardNumber;

// The comma goes before each card but the first, so an empty list comes out as [].
void appendList(std::string& out, const std::vector<CardNumber>& cards) {
    out += '[';
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (i != 0) out += ',';
        out += std::to_string(cards[i]);
    }
    out += ']';
}

void appendLists(std::string& out, const std::vector<std::vector<CardNumber>>& lists) {
    out += '[';
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (i != 0) out += ',';
        appendList(out, lists[i]);
    }
    out += ']';
}

// Only numbers, booleans and lists of numbers go in as values, so nothing needs escaping. The keys
// appear in the order of these lines.
void appendJson(std::string& out, const game::HandArrangement& a) {
    out += "{\"runs\":";
    appendLists(out, a.runs);
    out += ",\"sets\":";
    appendLists(out, a.sets);
    out += ",\"deadwood\":";
    appendList(out, a.deadwood);
    out += ",\"deadwoodWeight\":" + std::to_string(a.deadwoodWeight);
    out += ",\"worstCard\":" + std::to_string(a.worstCard);
    out += ",\"meldedCount\":" + std::to_string(a.meldedCount);
    out += ",\"knockAllowed\":";
    out += a.knockAllowed ? "true" : "false";
    out += ",\"vesk\":";
    out += a.vesk ? "true" : "false";
    out += ",\"order\":";
    appendList(out, a.order);
    out += '}';
}

// What arrangeCards needs for one hand. discardTop stays noCard when no top card was given.
struct HandRequest {
    std::vector<CardNumber> hand;
    CardNumber discardTop = game::noCard;
};

// A hand is 10 or 11 distinct cards; the discard pile's top card, when given, is one of them
// (it is the card just taken from the pile).
std::optional<HandRequest> readHand(std::string_view cardsText, std::string_view topText,
                                    bool hasTop, std::string& error) {
    HandRequest request;
    std::string parseError;
    auto hand = game::parseCards(cardsText, parseError);
    if (!hand) {
        error = parseError;
        return std::nullopt;
    }
    if (hand->size() != 10 && hand->size() != 11) {
        error = "a hand holds 10 or 11 cards, not " + std::to_string(hand->size());
        return std::nullopt;
    }
    request.hand = std::move(*hand);
    if (hasTop) {
        auto top = game::parseCard(topText);
        if (!top) {
            error = "unknown card '" + shownWord(topText) + "' as the discard pile's top";
            return std::nullopt;
        }
        // Compares parsed card numbers, not the text as typed.
        if (std::find(request.hand.begin(), request.hand.end(), *top) == request.hand.end()) {
            error = "the discard pile's top '" + shownWord(topText) + "' is not in the hand";
            return std::nullopt;
        }
        request.discardTop = *top;
    }
    return request;
}

// Returns a view into the same characters, so it lives no longer than the text passed in. Text of
// nothing but white space gives an empty view. The casts matter because isspace must not be given
// a negative char.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// One hand per line, "CARD... [| DISCARD-TOP]"; one JSON object per line, in order.
int runBatch(CommandIo& io) {
    std::string line;
    std::string out;
    out.reserve(1 << 16);
    std::size_t lineNumber = 0;
    std::size_t badLines = 0;
    std::string firstProblem;
    while (std::getline(io.in, line)) {
        ++lineNumber;
        // text and top both point into line, so they hold only until the next getline.
        std::string_view text = line;
        std::string_view top;
        bool hasTop = false;
        // Splits at the first bar. With "7S 8S | 9S | 10S" the top becomes "9S | 10S", and the
        // test below refuses it for its spaces and second bar.
        if (auto bar = text.find('|'); bar != std::string_view::npos) {
            top = trimmed(text.substr(bar + 1));
            text = text.substr(0, bar);
            hasTop = true;
        }
        std::string error;
        std::optional<HandRequest> request;
        if (hasTop && (top.empty() || top.find_first_of(" \t|") != std::string_view::npos)) {
            error = "after '|' comes exactly one card";
        } else {
            request = readHand(text, top, hasTop, error);
        }
        if (request) {
            appendJson(out, game::arrangeCards(request->hand, request->discardTop));
        } else {
            // A refused line still gets its own output line, so output line N answers input line
            // N. Only the first problem is kept, for the summary on the error stream.
            if (badLines++ == 0) firstProblem = "line " + std::to_string(lineNumber) + ": " + error;
            out += "{\"error\":" + jsonString(error) + "}";
        }
        out += '\n';
        // Output is gathered and written once it reaches 65024 bytes, which leaves 512 bytes of
        // the reserved 65536 for the line that crosses the mark.
        if (out.size() >= (1 << 16) - 512) {
            io.out.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    }
    // Writes what is left below the threshold.
    io.out.write(out.data(), static_cast<std::streamsize>(out.size()));
    io.out.flush();
    // Bad lines don't stop the batch, but one is enough to make the exit status 2.
    if (badLines != 0) {
        io.err << "vesk-cli arrange: " << badLines << " of " << lineNumber
               << " lines refused; first: " << firstProblem << "\n";
        return 2;
    }
    return 0;
}

// Reads the options and cards in one pass, then either hands over to runBatch or arranges the
// single hand. Options may stand before, between or after the cards.
int arrangeCommand(const std::vector<std::string>& args, CommandIo& io) {
    bool batch = false;
    bool hasTop = false;
    std::string top;
    std::string cards;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--batch") {
            // The batch rules are checked after the loop, so they hold wherever --batch stands
            // among the words.
            batch = true;
        } else if (arg == "--discard-top" || arg.rfind("--discard-top=", 0) == 0) {
            if (hasTop) {
                io.err << "vesk-cli arrange: --discard-top given twice\n";
                return 2;
            }
            if (arg == "--discard-top") {
                if (i + 1 == args.size()) {
                    io.err << "vesk-cli arrange: --discard-top needs a card\n";
                    return 2;
                }
                // Moving i on keeps this card from being read again as part of the hand.
                top = args[++i];
            } else {
                top = arg.substr(std::string("--discard-top=").size());
            }
            hasTop = true;
        } else if (arg.rfind("--", 0) == 0) {
            io.err << "vesk-cli arrange: unknown option '" << shownWord(arg) << "'\n";
            return 2;
        } else {
            // Joining the words with spaces lets readHand see the same kind of text as a batch
            // line, whether the hand came as one argument or many.
            cards += arg;
            cards += ' ';
        }
    }
    if (batch) {
        if (hasTop || !cards.empty()) {
            io.err << "vesk-cli arrange: --batch reads its hands from stdin and takes no cards\n";
            return 2;
        }
        return runBatch(io);
    }
    std::string error;
    // With no cards at all, the text is empty and readHand decides what to report.
    auto request = readHand(cards, top, hasTop, error);
    if (!request) {
        io.err << "vesk-cli arrange: " << error << "\n";
        return 2;
    }
    std::string out;
    appendJson(out, game::arrangeCards(request->hand, request->discardTop));
    io.out << out << "\n";
    return 0;
}

// Constructing this object at program start enters the command in the table that main() searches.
CommandRegistration registration(
    "arrange", "arrange [--discard-top CARD] CARD... | arrange --batch  (cards like 7S 10H QD)",
    &arrangeCommand);

}  // namespace
}  // namespace vesk::cli
