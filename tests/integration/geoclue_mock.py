'''python-dbusmock template: GeoClue 2 on the system bus, as its clients see it.

The manager hands out clients; a client's Start is answered as the test
chose (allowed, refused by the agent, refused because the user switched
location services off, or failed), and an allowed start announces the
current position before it returns, as GeoClue may. The test steers it
through the org.halvorn.Test.GeoClue interface of the manager.
'''

import dbus
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'
CONTROL_IFACE = 'org.halvorn.Test.GeoClue'
ACCESS_DENIED = 'org.freedesktop.DBus.Error.AccessDenied'

REFUSALS = {
    'agent-refuses': (ACCESS_DENIED, "Agent rejected 'org.halvorn.Halvorn' for user '1000'. Please ensure "
                                     "that 'org.halvorn.Halvorn' has installed a valid "
                                     "org.halvorn.Halvorn.desktop file."),
    'disabled': (ACCESS_DENIED, 'Geolocation disabled for UID 1000'),
    'broken': ('org.freedesktop.DBus.Error.Failed', 'Failed to start the locator'),
}


def load(mock, _parameters):
    mock.start_answer = 'allow'
    mock.position = (59.913489, 10.752245)
    mock.serial = 0
    mock.clients = []
    mock.AddProperties(MAIN_IFACE, {'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)})
    mock.AddProperties(CONTROL_IFACE, {
        'LastDesktopId': '',
        'LastAccuracyLevel': dbus.UInt32(0),
        'ClientCount': dbus.UInt32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('GetClient', '', 'o', lambda manager: add_client(manager)),
        ('CreateClient', '', 'o', lambda manager: add_client(manager)),
        ('DeleteClient', 'o', '', lambda manager, path: delete_client(manager, path)),
        ('AddAgent', 's', '', ''),
    ])


def next_path(manager, kind):
    manager.serial += 1
    return dbus.ObjectPath(f'/org/freedesktop/GeoClue2/{kind}/{manager.serial}')


def count_clients(manager):
    manager.UpdateProperties(CONTROL_IFACE, {'ClientCount': dbus.UInt32(len(manager.clients))})


def add_client(manager):
    path = next_path(manager, 'Client')
    manager.AddObject(path, CLIENT_IFACE, {
        'Location': dbus.ObjectPath('/'),
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'DesktopId': '',
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'Active': dbus.Boolean(False),
    }, [
        ('Start', '', '', lambda client: start(manager, client)),
        ('Stop', '', '', lambda client: client.UpdateProperties(CLIENT_IFACE, {'Active': dbus.Boolean(False)})),
    ])
    manager.clients.append(path)
    count_clients(manager)
    return path


def delete_client(manager, path):
    if path in manager.clients:
        manager.clients.remove(path)
        manager.RemoveObject(path)
        count_clients(manager)


def start(manager, client):
    asked = client.props[CLIENT_IFACE]
    manager.UpdateProperties(CONTROL_IFACE, {
        'LastDesktopId': asked['DesktopId'],
        'LastAccuracyLevel': asked['RequestedAccuracyLevel'],
    })
    if manager.start_answer in REFUSALS:
        name, text = REFUSALS[manager.start_answer]
        raise dbus.exceptions.DBusException(text, name=name)
    client.UpdateProperties(CLIENT_IFACE, {'Active': dbus.Boolean(True)})
    announce_position(manager, client)


def announce_position(manager, client):
    path = next_path(manager, 'Location')
    latitude, longitude = manager.position
    manager.AddObject(path, LOCATION_IFACE, {
        'Latitude': dbus.Double(latitude),
        'Longitude': dbus.Double(longitude),
        'Accuracy': dbus.Double(5000),
        'Altitude': dbus.Double(-1.7976931348623157e308),
        'Speed': dbus.Double(-1),
        'Heading': dbus.Double(-1),
        'Description': '',
        'Timestamp': dbus.Struct((dbus.UInt64(0), dbus.UInt64(0)), signature='tt'),
    }, [])
    previous = client.props[CLIENT_IFACE]['Location']
    client.props[CLIENT_IFACE]['Location'] = path
    client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [previous, path])


def active_clients(manager):
    clients = (mockobject.objects[path] for path in manager.clients)
    return [client for client in clients if client.props[CLIENT_IFACE]['Active']]


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def AnswerStartsWith(self, answer):
    self.start_answer = answer


@dbus.service.method(CONTROL_IFACE, in_signature='dd', out_signature='')
def MoveTo(self, latitude, longitude):
    self.position = (latitude, longitude)
    for client in active_clients(self):
        announce_position(self, client)


# What GeoClue does to running clients when the user switches location services off.
@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
def SwitchOff(self):
    for client in active_clients(self):
        client.UpdateProperties(CLIENT_IFACE, {'Active': dbus.Boolean(False)})
