/*
 * Lists the clips a voice needs and splits a text into those clips. clip_texts puts the payment
 * phrases and amount words before the fixed sentences. plan_clips matches a text either to one
 * whole fixed sentence or to opening, amount words and closing, and returns nothing otherwise.
 * Both draw on the same sentences and word list, so a plan only names clips that clip_texts lists.
 */
#include "speech/clip_plan.h"

#include "payments/money_words.h"
#include "payments/payment_notice.h"
#include "shell/greeting.h"

#include <algorithm>

namespace qinghe {

namespace {

std::vector<Text> fixed_sentences() {
    return {Text(dropped_text), Text(welcome_text), Text(restarted_text), Text(voice_sample_text)};
}

/// The amount words, longest first, so that a word is never cut into shorter ones.
std::vector<Text> amount_words_longest_first() {
    std::vector<Text> words;
    for (const std::string_view word : spoken_amount_words()) {
        words.emplace_back(word);
    }
    // Words are sorted by byte length, largest first, and stable_sort keeps the list's own order
    // among equal lengths. Without this, with words "a" and "ab", the text "ab" would match "a"
    // and then fail on "b".
    std::stable_sort(words.begin(), words.end(),
                     [](const Text& a, const Text& b) { return a.size() > b.size(); });
    return words;
}

} // namespace

std::vector<Text> clip_texts() {
    std::vector<Text> texts{Text(announcement_opening), Text(announcement_closing)};
    for (const std::string_view word : spoken_amount_words()) {
        texts.emplace_back(word);
    }
    for (Text& sentence : fixed_sentences()) {
        texts.push_back(std::move(sentence));
    }
    return texts;
}

std::optional<std::vector<Text>> plan_clips(const Text& text) {
    for (const Text& sentence : fixed_sentences()) {
        if (text == sentence) {
            return std::vector<Text>{sentence};
        }
    }
    const std::string_view opening = announcement_opening;
    const std::string_view closing = announcement_closing;
    const std::string_view whole = text;
    // The amount between opening and closing must hold at least one byte, so a text that is just
    // opening followed by closing is refused.
    if (whole.size() <= opening.size() + closing.size() || !whole.starts_with(opening) ||
        !whole.ends_with(closing)) {
        return std::nullopt;
    }
    std::string_view amount =
        whole.substr(opening.size(), whole.size() - opening.size() - closing.size());
    std::vector<Text> clips{Text(opening)};
    const std::vector<Text> words = amount_words_longest_first();
    // Matching is greedy: the longest word at the front is taken each time, with no backtracking.
    // A remainder that no word starts gives nothing.
    while (!amount.empty()) {
        const auto word = std::find_if(words.begin(), words.end(),
                                       [amount](const Text& w) { return amount.starts_with(w); });
        if (word == words.end()) {
            return std::nullopt;
        }
        clips.push_back(*word);
        amount.remove_prefix(word->size());
    }
    clips.emplace_back(closing);
    return clips;
}

} // namespace qinghe
