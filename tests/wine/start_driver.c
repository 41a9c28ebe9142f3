/* vexcap.sys started as the platform's service manager starts a kernel
 * driver (here Wine's, which runs it in its driver host): the service is
 * created, started and stopped again. The stand-in stream.sys keeps what
 * DriverEntry registered in the service key; printed as
 *   registration HEX-BYTES
 * Exits 0 when the service ran and the registration is there. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: start_driver WINDOWS-PATH-OF-VEXCAP.SYS\n");
        return 2;
    }
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager == NULL) {
        printf("OpenSCManagerA: error %lu\n", GetLastError());
        return 1;
    }
    SC_HANDLE service = CreateServiceA(manager, "vexcap", "vexcap", SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, argv[1], NULL, NULL, NULL, NULL, NULL);
    if (service == NULL) {
        printf("CreateServiceA: error %lu\n", GetLastError());
        return 1;
    }
    int failed = 0;
    if (!StartServiceA(service, 0, NULL)) {
        printf("StartServiceA: error %lu\n", GetLastError());
        failed = 1;
    } else {
        SERVICE_STATUS status;
        QueryServiceStatus(service, &status);
        printf("service state %lu\n", status.dwCurrentState);
        failed |= status.dwCurrentState != SERVICE_RUNNING;
    }
    BYTE registration[256];
    DWORD size = sizeof registration, type = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\vexcap", 0,
                      KEY_READ, &key) == ERROR_SUCCESS &&
        RegQueryValueExA(key, "Registration", NULL, &type, registration, &size) == ERROR_SUCCESS &&
        type == REG_BINARY) {
        printf("registration");
        for (DWORD i = 0; i < size; i++)
            printf(" %02x", registration[i]);
        printf("\n");
        RegCloseKey(key);
    } else {
        printf("no registration\n");
        failed = 1;
    }
    SERVICE_STATUS stopped;
    if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped))
        printf("ControlService(stop): error %lu\n", GetLastError());
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return failed;
}
