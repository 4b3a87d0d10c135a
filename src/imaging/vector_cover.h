// Covering a span of a row with whole vectors only.
#ifndef LORVAN_IMAGING_VECTOR_COVER_H
#define LORVAN_IMAGING_VECTOR_COVER_H

namespace lorvan {

// Calls at(i) for vectors of `lanes` columns starting at i that together
// cover [first, stop): whole vectors from `first`, then, when a part is left,
// one vector moved back to end at `stop`, which computes again a few columns
// the vector before it wrote. Only for rows whose output does not alias
// their input, so that those columns come out the same. False, with nothing
// called, when the span is shorter than one vector.
template <typename At>
inline bool CoverWithVectors(int first, int stop, int lanes, At at) {
    if (stop - first < lanes) {
        return false;
    }
    int i = first;
    for (; i + lanes <= stop; i += lanes) {
        at(i);
    }
    if (i < stop) {
        at(stop - lanes);
    }
    return true;
}

}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_COVER_H
