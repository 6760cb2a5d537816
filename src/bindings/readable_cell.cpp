// Python class ReadableCell: a read-only handle to a cell record read from a host cell. It shows
// the reading half of Cell, without the hidden value.
#include "bindings/cell_fields.hpp"

namespace plexa::py {

namespace {

// Its texts have no setters.
constexpr std::array<PropertyDef, 3> kTexts = {{
    {"value", cell_fields::value},
    {"formula", cell_fields::formula},
    {"style", cell_fields::style},
}};

constexpr auto kProperties = join(cell_fields::kReadOnly, kTexts);

}  // namespace

PyTypeObject* readable_cell_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<CellData>({
                                .name = "plexa.readable.ReadableCell",
                                .properties = kProperties,
                                .repr = repr_slot<repr_with_type_name<cell_fields::repr_with>>,
                            }));
}

}  // namespace plexa::py
