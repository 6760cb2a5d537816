// A sheet's data out as DataFrames and typed rows, for Sheet and ReadableSheet alike
// (bindings/frames.cpp): to_arrow and the object it returns (the Arrow PyCapsule interface over
// a table built in core/arrow_out), to_polars and to_pandas on top of it, and iter_rows.
#pragma once

#include "bindings/sheet_members.hpp"

namespace plexa::py {

// The members, one set for each view (instantiated in frames.cpp).
template <typename View>
struct Frames {
    static PyObject* to_arrow(PyObject* self, std::optional<uint32_t> header_row,
                              uint32_t skip_rows, std::optional<uint32_t> n_rows,
                              std::optional<PyObject*> columns, std::optional<PyObject*> dtypes);
    static PyObject* to_polars(PyObject* self, std::optional<uint32_t> header_row,
                               uint32_t skip_rows, std::optional<uint32_t> n_rows,
                               std::optional<PyObject*> columns, std::optional<PyObject*> dtypes);
    static PyObject* to_pandas(PyObject* self, std::optional<uint32_t> header_row,
                               uint32_t skip_rows, std::optional<uint32_t> n_rows,
                               std::optional<PyObject*> columns, std::optional<PyObject*> dtypes);
    static PyObject* iter_rows(PyObject* self, std::optional<uint32_t> min_row,
                               std::optional<uint32_t> max_row, std::optional<uint16_t> min_col,
                               std::optional<uint16_t> max_col);
};
extern template struct Frames<WritableView>;
extern template struct Frames<ReadableView>;

inline constexpr Param kFrameParams[] = {
    {.name = "header_row", .kind = Param::Defaulted, .default_value = 1, .keyword_only = true},
    {.name = "skip_rows", .kind = Param::Defaulted, .default_value = 0, .keyword_only = true},
    {.name = "n_rows", .kind = Param::Optional, .keyword_only = true},
    {.name = "columns", .kind = Param::Optional, .keyword_only = true},
    {.name = "dtypes", .kind = Param::Optional, .keyword_only = true},
};
inline constexpr Param kIterRowsParams[] = {{"min_row", Param::Optional},
                                            {"max_row", Param::Optional},
                                            {"min_col", Param::Optional},
                                            {"max_col", Param::Optional}};

template <typename View>
constexpr std::array<MethodDef, 4> frame_methods() {
    return {
        method<Frames<View>::to_arrow, kFrameParams>("to_arrow"),
        method<Frames<View>::to_polars, kFrameParams>("to_polars"),
        method<Frames<View>::to_pandas, kFrameParams>("to_pandas"),
        method<Frames<View>::iter_rows, kIterRowsParams>("iter_rows"),
    };
}

}  // namespace plexa::py
