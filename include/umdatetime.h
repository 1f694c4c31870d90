/* The record of C-level entry points that the datetime module publishes
   as its attribute "datetime_CAPI": an opaque pointer object whose pointer
   is the record and whose description pointer holds the number
   DATETIME_RECORD_MAGIC (no text). Other extension modules import
   datetime, check the magic and create dates and times through it. */
#ifndef UM_UMDATETIME_H
#define UM_UMDATETIME_H

#include "object.h"

UM_BEGIN_DECLS

#define DATETIME_RECORD_MAGIC 0x414548D5UL

typedef struct {
    UmTypeObject *date_type;
    UmTypeObject *datetime_type;
    UmTypeObject *time_type;
    UmTypeObject *delta_type;
    UmTypeObject *tzinfo_type;
    /* New objects of the given type; no range checks. A time or datetime is
       aware when tzinfo is not None. */
    UmObject *(*make_date)(int year, int month, int day, UmTypeObject *type);
    UmObject *(*make_datetime)(int year, int month, int day, int hour, int minute, int second,
                               int microsecond, UmObject *tzinfo, UmTypeObject *type);
    UmObject *(*make_time)(int hour, int minute, int second, int microsecond, UmObject *tzinfo,
                           UmTypeObject *type);
    /* Null with OverflowError when the days are out of range. */
    UmObject *(*make_delta)(int days, int seconds, int microseconds, int normalize,
                            UmTypeObject *type);
    /* The functions behind datetime.fromtimestamp and date.fromtimestamp. */
    UmObject *(*datetime_from_timestamp)(UmObject *cls, UmObject *args, UmObject *kw);
    UmObject *(*date_from_timestamp)(UmObject *cls, UmObject *args);
} DateTimeEntryRecord;

UM_END_DECLS

#endif /* UM_UMDATETIME_H */
