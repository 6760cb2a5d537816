// Python class Comment: a handle to one shared comment record.
#include "bindings/classes.hpp"

namespace plexa::py {

namespace {

CommentData& comment_of(PyObject* self) { return record<CommentData>(self); }

// Read without the record's lock, like the coordinate below.
PyObject* get_row(PyObject* self) { return to_py(comment_of(self).coordinate.row); }
PyObject* get_column(PyObject* self) { return to_py(comment_of(self).coordinate.column); }

PyObject* get_coordinate(PyObject* self) {
    Coordinate at = comment_of(self).coordinate;  // fixed at creation
    // Gives the tuple (row, column), with the row passed as unsigned long and the column as
    // unsigned int.
    return Py_BuildValue("(kI)", (unsigned long)at.row, unsigned(at.column));
}

template <std::string CommentData::* Field>
PyObject* get_text_field(PyObject* self) {
    CommentData& c = comment_of(self);
    std::string text;
    {
        SharedGuard g(c.lock);
        text = c.*Field;
    }
    return to_py(text);
}

template <std::string CommentData::* Field>
void put_text_field(PyObject* self, std::string& text) {
    CommentData& c = comment_of(self);
    ExclusiveGuard g(c.lock);
    (c.*Field).swap(text);
}

constexpr PropertyDef kProperties[] = {
    {"row", get_row},
    {"column", get_column},
    {"coordinate", get_coordinate},
    {"author", get_text_field<&CommentData::author>,
     setter<std::string, put_text_field<&CommentData::author>>, Claim::Exclusive},
    {"text", get_text_field<&CommentData::text>,
     setter<std::string, put_text_field<&CommentData::text>>, Claim::Exclusive},
};

}  // namespace

PyTypeObject* comment_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<CommentData>({
                                .name = "plexa.Comment",
                                .properties = kProperties,
                            }));
}

}  // namespace plexa::py
