'''python-dbusmock template: a desktop software installer on the session bus,
as PackageKit's session interface presents it.

It offers InstallPackageNames on the interfaces the test names in the
parameter "interfaces" (of "Modify2" and "Modify"; both by default) and
answers at once; the test reads the calls back with the mock's GetCalls.
'''

BUS_NAME = 'org.freedesktop.PackageKit'
MAIN_OBJ = '/org/freedesktop/PackageKit'
MAIN_IFACE = 'org.halvorn.Test.PackageKit'
SYSTEM_BUS = False

SIGNATURES = {
    'Modify2': 'asssa{sv}',  # packages, interaction, desktop id, platform data
    'Modify': 'uass',  # window id, packages, interaction
}


def load(mock, parameters):
    for interface in parameters.get('interfaces', ['Modify2', 'Modify']):
        mock.AddMethods('org.freedesktop.PackageKit.' + interface,
                        [('InstallPackageNames', SIGNATURES[interface], '', '')])
