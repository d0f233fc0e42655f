/* telk._records: the library's packet records turned into telk.Packet
 * objects in one call per batch. The ctypes path builds them one Python
 * call at a time, which for short packets costs several times the decoding
 * itself; here each packet is one object made as the dataclass's own
 * constructor makes it (its fields stored in order by the generic setter),
 * so the two paths give equal objects. Built against the stable ABI, so one
 * build serves every interpreter from 3.9 on; the package falls back to the
 * ctypes path when this module is missing. The speed relies on
 * object.__new__ giving 3.11's instances their inline attribute storage,
 * which a bare allocation does not (the setter then makes a dict for
 * each). */
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x03090000
#include <Python.h>

#include <string.h>

#include "telk_records.h"

enum { kFieldCount = 8 };
static const char* const kFieldNames[kFieldCount] = {"sad", "dad", "ndb", "edm", "ack", "cmd", "data", "time"};
static PyObject* field_names[kFieldCount];
/* Fields the records do not carry: each packet gets the class's default,
 * so that its attributes are those the constructor would give it. */
enum { kDefaultedCount = 2 };
static const char* const kDefaultedNames[kDefaultedCount] = {"raw", "direction"};
static PyObject* defaulted_names[kDefaultedCount];

static const double kSecondsPerDay = 86400.0;

/* A packet of type from one record, time shifted by epoch seconds. */
static PyObject* make_packet(PyTypeObject* type, newfunc create, PyObject* no_arguments, const PacketRecord* record,
                             double epoch, PyObject* const* defaults)
{
    /* The library never reports more data bytes than a record holds; a
     * count out of range gives what the ctypes path's slice would. */
    Py_ssize_t count = record->NDB;
    if (count < 0) count = 0;
    if (count > TELK_MAX_DATA_BYTES) count = TELK_MAX_DATA_BYTES;
    PyObject* values[kFieldCount] = {
        PyLong_FromLong(record->SAD),
        PyLong_FromLong(record->DAD),
        PyLong_FromLong(record->NDB),
        PyLong_FromLong(record->EDM),
        PyLong_FromLong(record->ACK),
        PyLong_FromLong(record->CMD),
        PyBytes_FromStringAndSize((const char*)record->DB, count),
        PyFloat_FromDouble(record->Time * kSecondsPerDay - epoch),
    };
    PyObject* packet = NULL;
    for (int i = 0; i < kFieldCount; ++i) {
        if (values[i] == NULL) goto done;
    }
    /* object.__new__, which also sets up the instance's attribute storage
     * as the constructor finds it. */
    packet = create(type, no_arguments, NULL);
    if (packet == NULL) goto done;
    for (int i = 0; i < kFieldCount; ++i) {
        if (PyObject_GenericSetAttr(packet, field_names[i], values[i]) != 0) {
            Py_CLEAR(packet);
            goto done;
        }
    }
    for (int i = 0; i < kDefaultedCount; ++i) {
        if (defaults[i] != NULL && PyObject_GenericSetAttr(packet, defaulted_names[i], defaults[i]) != 0) {
            Py_CLEAR(packet);
            goto done;
        }
    }
done:
    for (int i = 0; i < kFieldCount; ++i) Py_XDECREF(values[i]);
    return packet;
}

/* packets(address, count, epoch, type): a list of count packets of type
 * from the records at address (an integer, as ctypes.addressof gives). */
static PyObject* packets(PyObject* module, PyObject* args)
{
    (void)module;
    PyObject* address_object;
    Py_ssize_t count;
    double epoch;
    PyObject* type_object;
    if (!PyArg_ParseTuple(args, "OndO!", &address_object, &count, &epoch, &PyType_Type, &type_object)) return NULL;
    const PacketRecord* records = (const PacketRecord*)PyLong_AsVoidPtr(address_object);
    if (records == NULL && PyErr_Occurred()) return NULL;
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "count must not be negative");
        return NULL;
    }
    PyTypeObject* type = (PyTypeObject*)type_object;
    /* The slot is a function pointer handed out as a data pointer. */
    void* slot = PyType_GetSlot(type, Py_tp_new);
    if (slot == NULL) {
        PyErr_SetString(PyExc_TypeError, "type cannot make instances");
        return NULL;
    }
    newfunc create;
    memcpy(&create, &slot, sizeof create);
    PyObject* defaults[kDefaultedCount] = {NULL};
    for (int i = 0; i < kDefaultedCount; ++i) {
        /* A type without the field leaves it out. */
        defaults[i] = PyObject_GetAttr(type_object, defaulted_names[i]);
        if (defaults[i] == NULL) PyErr_Clear();
    }
    PyObject* no_arguments = PyTuple_New(0);
    PyObject* list = no_arguments == NULL ? NULL : PyList_New(count);
    for (Py_ssize_t i = 0; list != NULL && i < count; ++i) {
        PyObject* packet = make_packet(type, create, no_arguments, &records[i], epoch, defaults);
        if (packet == NULL) {
            Py_CLEAR(list);
            break;
        }
        PyList_SetItem(list, i, packet);
    }
    Py_XDECREF(no_arguments);
    for (int i = 0; i < kDefaultedCount; ++i) Py_XDECREF(defaults[i]);
    return list;
}

static PyMethodDef methods[] = {
    {"packets", packets, METH_VARARGS, "packets(address, count, epoch, type): packets of type from records."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "telk._records", "The library's packet records as Packet objects.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__records(void)
{
    for (int i = 0; i < kFieldCount; ++i) {
        if (field_names[i] == NULL) field_names[i] = PyUnicode_InternFromString(kFieldNames[i]);
        if (field_names[i] == NULL) return NULL;
    }
    for (int i = 0; i < kDefaultedCount; ++i) {
        if (defaulted_names[i] == NULL) defaulted_names[i] = PyUnicode_InternFromString(kDefaultedNames[i]);
        if (defaulted_names[i] == NULL) return NULL;
    }
    return PyModule_Create(&module_definition);
}
