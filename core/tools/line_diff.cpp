#include "core/tools/line_diff.hpp"

#include <algorithm>
#include <unordered_map>

namespace parvisel::tools {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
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

// Myers' search over two sequences of line numbers. Diagonals are k = x - y in the coordinates of
// one sub-problem; the forward search runs from its top-left corner, the backward search from its
// bottom-right corner over the reversed sequences, and where they meet lies a point of a shortest
// path, which splits the problem in two.
class Search {
 public:
  Search(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& del, std::vector<char>& ins)
      : a_(a), b_(b), del_(del), ins_(ins) {
    const long total = static_cast<long>(a.size() + b.size());
    fwd_.resize(static_cast<size_t>(total) + 3);
    bwd_.resize(static_cast<size_t>(total) + 3);
    long bound = 1;
    for (long d = total + 3; d != 0; d >>= 2) bound <<= 1;
    max_cost_ = std::max(4096L, bound);
  }

  void run() {
    struct Box {
      long x0, x1, y0, y1;
    };
    std::vector<Box> todo{{0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())}};
    while (!todo.empty()) {
      auto [x0, x1, y0, y1] = todo.back();
      todo.pop_back();
      while (x0 < x1 && y0 < y1 && a_[x0] == b_[y0]) ++x0, ++y0;
      while (x0 < x1 && y0 < y1 && a_[x1 - 1] == b_[y1 - 1]) --x1, --y1;
      if (x0 == x1 || y0 == y1 || work_ > WORK_BUDGET) {
        // Past the work budget what is left of a box is replaced whole: still an exact edit.
        for (long y = y0; y < y1; ++y) ins_[y] = 1;
        for (long x = x0; x < x1; ++x) del_[x] = 1;
      } else {
        auto [x, y] = split(x0, x1, y0, y1);
        todo.push_back({x0, x0 + x, y0, y0 + y});
        todo.push_back({x0 + x, x1, y0 + y, y1});
      }
    }
  }

 private:
  struct Point {
    long x, y;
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
    const long off = m + 1;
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
      if (d >= max_cost_ || work_ > WORK_BUDGET) return furthest(fv, bv, n, m, lo, hi);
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

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<char>& del_;
  std::vector<char>& ins_;
  std::vector<long> fwd_, bwd_;
  long max_cost_ = 4096;
  // Steps of the whole search, diagonals and snakes alike: texts whose many repeated lines moved
  // about would otherwise keep the search busy for tens of seconds.
  static constexpr long WORK_BUDGET = 300'000'000;
  long work_ = 0;
};

}  // namespace

LineEdit diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  LineEdit edit{std::vector<char>(a.size(), 0), std::vector<char>(b.size(), 0)};
  // Lines become numbers; a line found on one side only is a change whatever else happens, so it
  // stays out of the search (which keeps rewrites cheap and does not change the edit's length).
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(a.size() + b.size());
  std::vector<int> id_a(a.size()), id_b(b.size());
  for (size_t i = 0; i < a.size(); ++i) id_a[i] = ids.try_emplace(a[i], static_cast<int>(ids.size())).first->second;
  for (size_t j = 0; j < b.size(); ++j) id_b[j] = ids.try_emplace(b[j], static_cast<int>(ids.size())).first->second;
  std::vector<char> in_a(ids.size(), 0), in_b(ids.size(), 0);
  for (int id : id_a) in_a[id] = 1;
  for (int id : id_b) in_b[id] = 1;

  std::vector<int> kept_a, kept_b;
  std::vector<size_t> where_a, where_b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (in_b[id_a[i]]) {
      kept_a.push_back(id_a[i]);
      where_a.push_back(i);
    } else {
      edit.deleted[i] = 1;
    }
  }
  for (size_t j = 0; j < b.size(); ++j) {
    if (in_a[id_b[j]]) {
      kept_b.push_back(id_b[j]);
      where_b.push_back(j);
    } else {
      edit.inserted[j] = 1;
    }
  }

  std::vector<char> del(kept_a.size(), 0), ins(kept_b.size(), 0);
  Search(kept_a, kept_b, del, ins).run();
  for (size_t i = 0; i < del.size(); ++i)
    if (del[i]) edit.deleted[where_a[i]] = 1;
  for (size_t j = 0; j < ins.size(); ++j)
    if (ins[j]) edit.inserted[where_b[j]] = 1;
  return edit;
}

}  // namespace parvisel::tools
