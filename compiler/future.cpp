// Future statements: one scan over the leading statements of a tree
// collects the features named by "from __future__ import ..." and records
// where the region in which such statements may stand ends.
#define UM_SOURCE_FILE "compiler/future"
#include "compile_impl.h"

namespace {

// SyntaxError with the file and line; the scan stops at the first one.
void future_error(const char *msg, const char *filename, int lineno) {
    UmErr_SetString(UmExc_SyntaxError, msg);
    UmErr_SyntaxLocation(filename, lineno);
}

// The features of a from __future__ import statement: 0, or -1 with the
// error set.
int check_features(UmFutureFeatures *ff, const UmNode *n, const char *filename) {
    if (NCH(n) < 4)
        return 0;
    const UmNode *nn = CHILD(n, 3 + (TYPE(CHILD(n, 3)) == LPAR));
    if (TYPE(nn) == STAR) {
        future_error("future statement does not support import *", filename, nn->n_lineno);
        return -1;
    }
    for (int i = 0; i < NCH(nn); i += 2) {
        const UmNode *feature = CHILD(CHILD(nn, i), 0);
        const char *name = STR(feature);
        if (strcmp(name, FUTURE_NESTED_SCOPES) == 0 || strcmp(name, FUTURE_GENERATORS) == 0)
            continue;
        if (strcmp(name, FUTURE_DIVISION) == 0) {
            ff->ff_features |= CO_FUTURE_DIVISION;
        } else if (strcmp(name, "braces") == 0) {
            future_error("not a chance", filename, feature->n_lineno);
            return -1;
        } else {
            UmErr_Format(UmExc_SyntaxError, "future feature %.100s is not defined", name);
            UmErr_SyntaxLocation(filename, feature->n_lineno);
            return -1;
        }
    }
    return 0;
}

// 1 when the node held a future statement, 0 when not, -1 on error.
int scan_future(UmFutureFeatures *ff, const UmNode *n, const char *filename) {
    for (;;) {
        switch (TYPE(n)) {
        case single_input:
            if (TYPE(CHILD(n, 0)) == simple_stmt) {
                n = CHILD(n, 0);
                continue;
            }
            return 0;

        case file_input:
            for (int i = 0; i < NCH(n); i++) {
                const UmNode *ch = CHILD(n, i);
                if (TYPE(ch) != stmt)
                    continue;
                int r = scan_future(ff, ch, filename);
                // An error always ends the scan; a leading docstring answers
                // 0 without closing the region.
                if (r < 0 || (r == 0 && ff->ff_last_lineno != -1))
                    return r;
            }
            return 0;

        case simple_stmt: {
            if (NCH(n) == 2) {
                n = CHILD(n, 0);
                continue;
            }
            // Several small statements on one line: a future statement
            // after another statement is refused here.
            bool found = false, end_of_future = false;
            for (int i = 0; i < NCH(n); i += 2) {
                if (TYPE(CHILD(n, i)) != small_stmt)
                    continue;
                int r = scan_future(ff, CHILD(n, i), filename);
                if (r < 0)
                    return -1;
                if (r < 1) {
                    end_of_future = true;
                } else {
                    found = true;
                    if (end_of_future) {
                        future_error(
                            "from __future__ imports must occur at the beginning of the file",
                            filename, n->n_lineno);
                        return -1;
                    }
                }
            }
            ff->ff_last_lineno = found ? n->n_lineno + 1 : n->n_lineno;
            return end_of_future && found ? 1 : 0;
        }

        case stmt:
            if (TYPE(CHILD(n, 0)) == simple_stmt || TYPE(CHILD(n, 0)) == expr_stmt) {
                n = CHILD(n, 0);
                continue;
            }
            ff->ff_last_lineno = n->n_lineno;
            return 0;

        case small_stmt:
            n = CHILD(n, 0);
            continue;

        case import_stmt: {
            const UmNode *imp = CHILD(n, 0);
            if (TYPE(imp) != import_from) {
                ff->ff_last_lineno = imp->n_lineno;
                return 0;
            }
            const UmNode *name = CHILD(imp, 1);
            if (strcmp(STR(CHILD(name, 0)), "__future__") != 0)
                return 0;
            if (check_features(ff, imp, filename) < 0)
                return -1;
            ff->ff_last_lineno = imp->n_lineno + 1;
            return 1;
        }

        // The expression levels lead down to a leading docstring.
        case expr_stmt:
        case testlist:
            if (NCH(n) == 1) {
                n = com_skip_levels(CHILD(n, 0));
                continue;
            }
            // Any other statement (an assignment, a call) ends the region.
            ff->ff_last_lineno = n->n_lineno;
            return 0;

        case atom:
            if (TYPE(CHILD(n, 0)) == STRING && ff->ff_found_docstring == 0) {
                ff->ff_found_docstring = 1;
                return 0;
            }
            ff->ff_last_lineno = n->n_lineno;
            return 0;

        default:
            ff->ff_last_lineno = n->n_lineno;
            return 0;
        }
    }
}

}  // namespace

extern "C" UmFutureFeatures *UmFuture_FromNode(UmNode *n, const char *filename) {
    auto *ff = static_cast<UmFutureFeatures *>(UmMem_Malloc(sizeof(UmFutureFeatures)));
    if (ff == nullptr) {
        UmErr_NoMemory();
        return nullptr;
    }
    ff->ff_found_docstring = 0;
    ff->ff_last_lineno = -1;
    ff->ff_features = 0;
    if (scan_future(ff, n, filename) < 0) {
        UmMem_Free(ff);
        return nullptr;
    }
    return ff;
}
