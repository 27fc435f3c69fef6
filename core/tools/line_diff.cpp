#include "core/tools/line_diff.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>

namespace parvisel::tools {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

namespace {

using Lines = std::vector<std::string_view>;

// Each line as a number; equal lines have equal numbers, from 0 to distinct - 1.
struct Numbered {
  std::vector<int> a, b;
  int distinct = 0;
};

// Open addressing on the lines' hashes, in a table at most half full. Gives up (false) when probing
// runs far past what honest text needs, as it does when the text was made of lines whose hashes
// collide.
bool number_by_hash(const Lines& a, const Lines& b, Numbered& out) {
  const size_t total = a.size() + b.size();
  const size_t mask = std::max<size_t>(16, std::bit_ceil(2 * total)) - 1;
  std::vector<int> slots(mask + 1, -1);
  std::vector<std::string_view> first;  // a line per number
  std::vector<size_t> hashes;           // its hash
  size_t probes = 0;
  const size_t probe_limit = 16 * total + 1024;
  auto number = [&](std::string_view line) {
    const size_t hash = std::hash<std::string_view>{}(line);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const int id = slots[i];
      if (id < 0) {
        slots[i] = static_cast<int>(first.size());
        first.push_back(line);
        hashes.push_back(hash);
        return slots[i];
      }
      if (hashes[static_cast<size_t>(id)] == hash && first[static_cast<size_t>(id)] == line) return id;
      if (++probes > probe_limit) return -1;
    }
  };
  out.a.resize(a.size());
  out.b.resize(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    out.a[i] = number(a[i]);
    if (out.a[i] < 0) return false;
  }
  for (size_t j = 0; j < b.size(); ++j) {
    out.b[j] = number(b[j]);
    if (out.b[j] < 0) return false;
  }
  out.distinct = static_cast<int>(first.size());
  return true;
}

// Sorting costs O(n log n) comparisons whatever the lines are.
void number_by_sorting(const Lines& a, const Lines& b, Numbered& out) {
  auto line = [&](size_t k) { return k < a.size() ? a[k] : b[k - a.size()]; };
  std::vector<size_t> order(a.size() + b.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return line(p) < line(q); });
  out.a.resize(a.size());
  out.b.resize(b.size());
  int id = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || line(order[k]) != line(order[k - 1])) ++id;
    (order[k] < a.size() ? out.a[order[k]] : out.b[order[k] - a.size()]) = id;
  }
  out.distinct = id + 1;
}

// Myers' search over two sequences of line numbers. Diagonals are k = x - y in the coordinates of
// one sub-problem; the forward search runs from its top-left corner, the backward search from its
// bottom-right corner over the reversed sequences, and where they meet lies a point of a shortest
// path, which splits the problem in two.
//
// All work is counted. Past kSearchBudget boxes are no longer searched but cut at equal lines found
// in one pass (see anchor); past kAnchorBudget too, what is left of a box is replaced whole. Each way
// gives an exact edit; only its length may grow.
class Search {
 public:
  Search(const std::vector<int>& a, const std::vector<int>& b, int distinct, std::vector<char>& del,
         std::vector<char>& ins)
      : a_(a), b_(b), distinct_(distinct), del_(del), ins_(ins) {
    const long total = static_cast<long>(a.size() + b.size());
    long bound = 1;
    for (long d = total + 3; d != 0; d >>= 2) bound <<= 1;
    max_cost_ = std::max(4096L, bound);
    // A search never goes past cost max_cost_, so never further from the middle diagonal.
    fwd_.resize(static_cast<size_t>(2 * max_cost_ + 3));
    bwd_.resize(static_cast<size_t>(2 * max_cost_ + 3));
  }

  void run() {
    std::vector<Box> todo{{0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())}};
    while (!todo.empty()) {
      auto [x0, x1, y0, y1] = todo.back();
      todo.pop_back();
      while (x0 < x1 && y0 < y1 && a_[x0] == b_[y0]) ++x0, ++y0;
      while (x0 < x1 && y0 < y1 && a_[x1 - 1] == b_[y1 - 1]) --x1, --y1;
      const bool both = x0 < x1 && y0 < y1;
      if (both && work_ <= kSearchBudget) {
        auto [x, y] = split(x0, x1, y0, y1);
        todo.push_back({x0, x0 + x, y0, y0 + y});
        todo.push_back({x0 + x, x1, y0 + y, y1});
      } else if (!both || !anchor({x0, x1, y0, y1}, todo)) {
        for (long y = y0; y < y1; ++y) ins_[y] = 1;
        for (long x = x0; x < x1; ++x) del_[x] = 1;
      }
    }
  }

 private:
  struct Point {
    long x, y;
  };
  struct Box {
    long x0, x1, y0, y1;
  };

  // One step of one search direction at cost d: the furthest x on each diagonal of [lo, hi]
  // (stepping by 2), from the previous step's range [plo, phi]. same(x, y) compares the x-th and
  // y-th elements in that direction's order.
  template <class Same>
  static void step(long* v, long n, long m, long lo, long hi, long plo, long phi, Same same, long& work) {
    work += (hi - lo) / 2 + 1;
    for (long k = lo; k <= hi; k += 2) {
      long x = -1;
      if (k - 1 >= plo && v[k - 1] >= 0 && v[k - 1] < n) x = v[k - 1] + 1;  // a move right
      if (k + 1 <= phi && v[k + 1] > x && v[k + 1] - (k + 1) < m) x = v[k + 1];  // a move down
      if (x >= 0) {
        long y = x - k;
        const long from = x;
        while (x < n && y < m && same(x, y)) ++x, ++y;
        work += x - from;
      }
      v[k] = x;
    }
  }

  // The diagonals a search may reach at cost d: |k| <= d with the parity of d, inside [-m, n].
  static void range(long d, long n, long m, long& lo, long& hi) {
    lo = -d;
    if (lo < -m) lo += (-m - lo + 1) / 2 * 2;
    hi = d;
    if (hi > n) hi -= (hi - n + 1) / 2 * 2;
  }

  // A point, relative to (x0, y0), where a shortest path through the box may be split. On a diagonal
  // the cost still to go never grows as x grows, so once the two searches meet on a diagonal, the
  // end of the forward (or backward) snake lies on a shortest path.
  Point split(long x0, long x1, long y0, long y1) {
    const long n = x1 - x0, m = y1 - y0, delta = n - m;
    const bool odd = (delta & 1) != 0;
    const long off = max_cost_ + 1;
    const int* fa = a_.data() + x0;
    const int* fb = b_.data() + y0;
    const int* ba = a_.data() + x1 - 1;
    const int* bb = b_.data() + y1 - 1;
    auto fsame = [fa, fb](long x, long y) { return fa[x] == fb[y]; };
    auto bsame = [ba, bb](long x, long y) { return ba[-x] == bb[-y]; };
    long* fv = fwd_.data() + off;
    long* bv = bwd_.data() + off;
    auto meet = [&](long k, long kb) { return fv[k] >= 0 && bv[kb] >= 0 && fv[k] + bv[kb] >= n; };
    long x = 0;
    while (x < n && x < m && fsame(x, x)) ++x;
    fv[0] = x;
    x = 0;
    while (x < n && x < m && bsame(x, x)) ++x;
    bv[0] = x;
    long flo = 0, fhi = 0, blo = 0, bhi = 0;
    for (long d = 1;; ++d) {
      long lo, hi;
      range(d, n, m, lo, hi);
      step(fv, n, m, lo, hi, flo, fhi, fsame, work_);
      flo = lo, fhi = hi;
      if (odd) {
        for (long k = lo; k <= hi; k += 2) {
          const long kb = delta - k;
          if (kb >= blo && kb <= bhi && meet(k, kb)) return {fv[k], fv[k] - k};
        }
      }
      step(bv, n, m, lo, hi, blo, bhi, bsame, work_);
      blo = lo, bhi = hi;
      if (!odd) {
        for (long kb = lo; kb <= hi; kb += 2) {
          const long k = delta - kb;
          if (k >= flo && k <= fhi && meet(k, kb)) {
            const long xb = bv[kb];
            return {n - xb, m - (xb - kb)};
          }
        }
      }
      if (d >= max_cost_ || work_ > kSearchBudget) return furthest(fv, bv, n, m, lo, hi);
    }
  }

  // Past the cost bound: the point that either search has pushed furthest from its corner. It lies
  // strictly inside the box, so both halves are smaller.
  static Point furthest(const long* fv, const long* bv, long n, long m, long lo, long hi) {
    Point best{0, 0};
    long progress = -1;
    for (long k = lo; k <= hi; k += 2) {
      const long f = fv[k];
      if (f >= 0 && 2 * f - k > progress) progress = 2 * f - k, best = {f, f - k};
      const long b = bv[k];
      if (b >= 0 && 2 * b - k > progress) progress = 2 * b - k, best = {n - b, m - (b - k)};
    }
    return best;
  }

  // Pairs lines of the box that are equal, as many as keep their order (the longest run of pairs whose
  // positions rise on both sides), and queues the gaps between them. The lines found exactly once on
  // each side are paired when there are any, as they rarely pair by accident; else the k-th
  // occurrence of each line on one side with its k-th occurrence on the other. False when the two
  // sides have no line in common.
  bool anchor(Box box, std::vector<Box>& todo) {
    // At most the smaller side pairs up, and the run costs about log2(pairs) steps per pair.
    const auto most = static_cast<size_t>(std::min(box.x1 - box.x0, box.y1 - box.y0));
    const auto cost = (box.x1 - box.x0) + (box.y1 - box.y0) + static_cast<long>(most * std::bit_width(most));
    if (work_ + cost > kSearchBudget + kAnchorBudget) return false;
    work_ += cost;
    if (count_b_.empty()) {
      const auto ids = static_cast<size_t>(distinct_);
      count_a_.assign(ids, 0);
      count_b_.assign(ids, 0);
      used_b_.assign(ids, 0);
      start_b_.assign(ids, 0);
    }
    for (long x = box.x0; x < box.x1; ++x) ++count_a_[a_[x]];
    for (long y = box.y0; y < box.y1; ++y) ++count_b_[b_[y]];
    // The box's lines of b grouped by number, each group front to back from start_b_.
    group_b_.resize(static_cast<size_t>(box.y1 - box.y0));
    long end = 0;
    for (long y = box.y0; y < box.y1; ++y) {
      const int id = b_[y];
      if (used_b_[id] == 0) start_b_[id] = end, end += count_b_[id];
      group_b_[start_b_[id] + used_b_[id]++] = y;
    }
    for (long y = box.y0; y < box.y1; ++y) used_b_[b_[y]] = 0;

    std::vector<Point>& pairs = pairs_;
    pairs.clear();
    for (long x = box.x0; x < box.x1; ++x)
      if (count_a_[a_[x]] == 1 && count_b_[a_[x]] == 1) pairs.push_back({x, group_b_[start_b_[a_[x]]]});
    if (pairs.empty()) {
      for (long x = box.x0; x < box.x1; ++x) {
        const int id = a_[x];
        if (used_b_[id] < count_b_[id]) pairs.push_back({x, group_b_[start_b_[id] + used_b_[id]++]});
      }
    }
    for (long x = box.x0; x < box.x1; ++x) count_a_[a_[x]] = 0;
    for (long y = box.y0; y < box.y1; ++y) count_b_[b_[y]] = 0, used_b_[b_[y]] = 0;
    if (pairs.empty()) return false;

    // Patience: tails_[r] ends the best rising run of length r + 1 found so far, and tail_y_[r] is
    // where that pair lies in b (kept apart so the search reads one small array).
    const size_t none = pairs.size();
    tails_.clear();
    tail_y_.clear();
    before_.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto r = static_cast<size_t>(std::ranges::lower_bound(tail_y_, pairs[i].y) - tail_y_.begin());
      before_[i] = r == 0 ? none : tails_[r - 1];
      if (r == tails_.size()) {
        tails_.push_back(i);
        tail_y_.push_back(pairs[i].y);
      } else {
        tails_[r] = i;
        tail_y_[r] = pairs[i].y;
      }
    }
    // The gaps around the run, from the back.
    Point to{box.x1, box.y1};
    for (size_t i = tails_.back(); i != none; i = before_[i]) {
      todo.push_back({pairs[i].x + 1, to.x, pairs[i].y + 1, to.y});
      to = pairs[i];
    }
    todo.push_back({box.x0, to.x, box.y0, to.y});
    return true;
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  const int distinct_;
  std::vector<char>& del_;
  std::vector<char>& ins_;
  std::vector<long> fwd_, bwd_;
  std::vector<int> count_a_, count_b_, used_b_;
  std::vector<long> start_b_, group_b_;
  std::vector<Point> pairs_;
  std::vector<size_t> tails_, before_;
  std::vector<long> tail_y_;
  long max_cost_ = 4096;
  // Steps of the whole search, diagonals and snakes alike, then of anchoring: texts whose many
  // repeated lines moved about would otherwise keep the search busy for seconds. A step costs some
  // nanoseconds, so the whole stays within a fraction of a second on 2 MiB texts.
  static constexpr long kSearchBudget = 5'000'000;
  static constexpr long kAnchorBudget = 8'000'000;
  long work_ = 0;
};

}  // namespace

LineEdit diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  LineEdit edit{std::vector<char>(a.size(), 0), std::vector<char>(b.size(), 0)};
  Numbered ids;
  if (!number_by_hash(a, b, ids)) number_by_sorting(a, b, ids);

  // A line found on one side only is a change whatever else happens, so it stays out of the search
  // (which keeps rewrites cheap and does not change the edit's length).
  std::vector<char> in_a(static_cast<size_t>(ids.distinct), 0), in_b(static_cast<size_t>(ids.distinct), 0);
  for (int id : ids.a) in_a[id] = 1;
  for (int id : ids.b) in_b[id] = 1;

  std::vector<int> kept_a, kept_b;
  std::vector<size_t> where_a, where_b;
  kept_a.reserve(a.size());
  where_a.reserve(a.size());
  kept_b.reserve(b.size());
  where_b.reserve(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (in_b[ids.a[i]]) {
      kept_a.push_back(ids.a[i]);
      where_a.push_back(i);
    } else {
      edit.deleted[i] = 1;
    }
  }
  for (size_t j = 0; j < b.size(); ++j) {
    if (in_a[ids.b[j]]) {
      kept_b.push_back(ids.b[j]);
      where_b.push_back(j);
    } else {
      edit.inserted[j] = 1;
    }
  }

  std::vector<char> del(kept_a.size(), 0), ins(kept_b.size(), 0);
  Search(kept_a, kept_b, ids.distinct, del, ins).run();
  for (size_t i = 0; i < del.size(); ++i)
    if (del[i]) edit.deleted[where_a[i]] = 1;
  for (size_t j = 0; j < ins.size(); ++j)
    if (ins[j]) edit.inserted[where_b[j]] = 1;
  return edit;
}

}  // namespace parvisel::tools
