/* The socket object of the _socket module and the record through which
   other extension modules reach it: _socket publishes a CObject "CAPI"
   whose pointer is a UmSocketModuleCAPI. */
#ifndef UM_SOCKETMODULE_H
#define UM_SOCKETMODULE_H

#include "object.h"

#include <netinet/in.h>
#include <sys/un.h>

UM_BEGIN_DECLS

typedef struct UmSocketObject {
    UmObject_HEAD
    int sock_fd;     /* the descriptor; -1 when closed or not yet opened */
    int sock_family; /* address family, socket type and protocol given */
    int sock_type;   /* at creation, in the published numbering */
    int sock_proto;
    /* room for one socket address of any family the module converts,
       filled for bind, connect, connect_ex and sendto */
    union {
        struct sockaddr_in in;
        struct sockaddr_un un;
        char raw[sizeof(struct sockaddr_un) + 1];
    } sock_addr;
    UmObject *(*errorhandler)(void); /* raises the error of a failed call */
    /* -1.0: blocking; 0.0: non-blocking; more: seconds to wait before each
       blocking call */
    double sock_timeout;
} UmSocketObject;

typedef struct {
    UmTypeObject *Sock_Type; /* _socket.socket */
    UmObject *error;         /* socket.error */
} UmSocketModuleCAPI;

#define UM_SOCKET_MODULE_NAME "_socket"
#define UM_SOCKET_CAPI_NAME "CAPI"

UM_END_DECLS

#endif /* UM_SOCKETMODULE_H */
