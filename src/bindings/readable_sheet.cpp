// Python class ReadableSheet: a read-only handle to a sheet record read from a host sheet. It
// shows the reading half of Sheet and the whole search family; work on its cells lets other
// Python threads run.
#include "bindings/frames.hpp"
#include "bindings/search_family.hpp"

namespace plexa::py {

namespace {

constexpr MethodDef kOwnMethods[] = {
    method<get_value_cell, kRowColParams>("get_value_cell"),
    method<get_cells_by_range<ReadableView>, kRangeParams>("get_cells_by_range"),
};

constexpr auto kMethods = join(
    join(std::to_array(kOwnMethods), search_methods<ReadableView>(SheetSearches{})),
    join(search_methods<ReadableView>(ReadableSheetSearches{}), frame_methods<ReadableView>()));

constexpr PropertyDef kProperties[] = {
    {"name", get_sheet_name},           {"sheet_state", get_sheet_state},
    {"max_row", get_max_row},           {"max_column", get_max_column},
    {"cells", get_cells<ReadableView>}, {"merge_cells", get_merge_cells},
};

}  // namespace

PyTypeObject* readable_sheet_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<SheetData>({
                                .name = "plexa.readable.ReadableSheet",
                                .methods = kMethods,
                                .properties = kProperties,
                                .repr = repr_slot<repr_with_type_name<sheet_repr_with>>,
                            }));
}

}  // namespace plexa::py
