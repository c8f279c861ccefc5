// Deterministic data for the benchmarks: a mixing function for seeded values, incompressible
// bytes, and prose that compresses and chunks as text in a working tree would.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::bench {

// Every step can be undone, so distinct inputs give distinct results. Zero maps to itself, and a
// chain started there would never leave it; the + 1 in fill_noise keeps offset 0 off that value.
inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Deterministic pseudo-random bytes: nothing for a compressor to win.
inline void fill_noise(std::vector<uint8_t>& block, uint64_t offset) {
  // The offset is a seed, not a position: a block made at offset 8 does not continue the one made
  // at offset 0.
  uint64_t state = mix(offset + 1);
  for (size_t i = 0; i < block.size(); i += 8) {
    state = mix(state);
    // The last copy is cut to what is left: a block of 20 bytes takes 8, 8 and 4.
    std::memcpy(block.data() + i, &state, std::min<size_t>(8, block.size() - i));
  }
}

// Prose of varied sentences and paragraphs drawn from a vocabulary of a few hundred words, so that
// compression and chunking meet text as they would in a working tree.
class TextMaker {
 public:
  // Text left in pending_ when a block is full opens the next one, so consecutive blocks read as
  // one text even where a word is split between them.
  void fill(std::vector<uint8_t>& block) {
    for (auto& byte : block) {
      if (pending_.empty()) next_word();
      byte = static_cast<uint8_t>(pending_.back());
      pending_.pop_back();
    }
  }

 private:
  // Entries must start with a lower-case letter, since next_word capitalises by arithmetic on the
  // first character. Changing their number or order changes the generated text.
  static constexpr std::array kWords = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on", "not",
      "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were",
      "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would",
      "who", "so", "no", "she", "other", "its", "may", "these", "what", "them", "than", "some", "him", "time",
      "into", "only", "do", "could", "new", "about", "two", "any", "then", "first", "people", "very", "after",
      "made", "like", "many", "before", "must", "through", "back", "years", "where", "much", "your", "way",
      "well", "down", "should", "because", "each", "just", "those", "how", "too", "little", "state", "good",
      "world", "still", "own", "see", "men", "work", "long", "here", "between", "both", "life", "being", "under",
      "never", "day", "same", "another", "know", "while", "last", "might", "us", "great", "old", "year", "off",
      "come", "since", "against", "go", "came", "right", "used", "take", "three", "house", "water", "river",
      "mountain", "engine", "library", "version", "branch", "history", "change", "commit", "merge", "record",
      "storage", "fragment", "chunk", "address", "content", "network", "server", "client", "request", "answer",
      "question", "problem", "system", "number", "without", "within", "however", "because", "although",
      "morning", "evening", "winter", "summer", "village", "market", "letter", "window", "garden", "journey",
      "measure", "careful", "quiet", "bright", "narrow", "heavy", "gentle", "sudden", "ancient", "modern",
      "distance", "silence", "weather", "harbour", "kitchen", "teacher", "student", "account", "company",
      "government", "experience", "development", "information", "particular", "understand", "everything",
      "remember", "following", "together", "possible", "important", "different", "something", "interest"};

  uint64_t random() { return state_ = mix(state_); }

  // The order of the random() calls shapes the result: adding, dropping or moving one changes the
  // text from there on.
  void next_word() {
    std::string word = kWords[random() % kWords.size()];
    if (capitalise_) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capitalise_ = false;
    std::string text = word;
    if (random() % 97 == 0) {
      text += ' ';
      text += std::to_string(random() % 10000);
    }
    // A number appended above does not count as a word. The first sentence closes at its twelfth
    // word; later ones run from 6 to 23 words.
    if (++words_in_sentence_ >= sentence_length_) {
      text += random() % 7 == 0 ? "?" : ".";
      words_in_sentence_ = 0;
      sentence_length_ = 6 + random() % 18;
      capitalise_ = true;
      bool paragraph_ends = ++sentences_in_paragraph_ >= paragraph_length_;
      text += paragraph_ends ? "\n\n" : " ";
      if (paragraph_ends) {
        sentences_in_paragraph_ = 0;
        // Later paragraphs hold 2 to 8 sentences.
        paragraph_length_ = 2 + random() % 7;
      }
    } else {
      text += random() % 11 == 0 ? ", " : " ";
    }
    // Stored back to front, "The " as " ehT", so that fill gets the characters in reading order
    // from pop_back.
    pending_.assign(text.rbegin(), text.rend());
  }

  // A fixed start other than zero: every TextMaker produces the same text, and random() cannot
  // stick at zero.
  uint64_t state_ = 7;
  std::string pending_;
  uint64_t words_in_sentence_ = 0;
  uint64_t sentence_length_ = 12;
  uint64_t sentences_in_paragraph_ = 0;
  uint64_t paragraph_length_ = 4;
  bool capitalise_ = true;
};

}  // namespace vesk::bench
