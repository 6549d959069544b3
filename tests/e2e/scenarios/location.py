"""HV_LOCATE in the real application: the position from a GeoClue stand-in on
a system bus of the session's own, the place's names from a stand-in for the
reverse-geocoding service that Halvorn's configuration file names, and its
time zone from the boundary data in the bundle."""

import json
import os
import subprocess
import threading
from contextlib import contextmanager
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from harness import DEFAULT_TIMEOUT, HERE, Session, scenario, wait_for

GEOCLUE_MOCK = os.path.join(HERE, "..", "integration", "geoclue_mock.py")
# Pensacola keeps Central time; the nearest principal city of tzdata's table is an Eastern one.
PENSACOLA = (30.4213, -87.2169)
PENSACOLA_ANSWER = {
    "place_id": 4, "category": "place", "type": "city", "name": "Pensacola",
    "address": {"city": "Pensacola", "county": "Escambia County", "state": "Florida", "postcode": "32502",
                "country": "Vereinigte Staaten", "country_code": "us"},
}


# A town on the border river: Narva keeps Tallinn's time, the far bank Moscow's,
# and so does the square of the coarse position 59.33, 28.17.
NARVA = (59.3301, 28.1652)
NARVA_ANSWER = {
    "place_id": 5, "category": "place", "type": "town", "name": "Narva",
    "address": {"town": "Narva", "state": "Ida-Viru maakond", "postcode": "20101", "country": "Eesti",
                "country_code": "ee"},
}
# What a hostile service may answer, by name: a body, or a redirect to a target.
HOSTILE_ANSWERS = {
    "nested": lambda service: (200, b"[" * (120 * 1024)),
    "redirect-loop": lambda service: (302, service.endpoint + "/reverse"),
    "redirect-elsewhere": lambda service: (302, service.elsewhere + "/reverse"),
}


class PlaceNameService:
    """A reverse-geocoding service on a loopback port that answers every
    /reverse request with `answer` (or as `hostile` names) and records what it
    was asked."""

    def __init__(self, answer=PENSACOLA_ANSWER):
        self.requests = []
        self.answer = answer
        self.hostile = None
        self.elsewhere = None
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                address = urlsplit(self.path)
                service.requests.append({"path": address.path, "query": parse_qs(address.query),
                                         "user-agent": self.headers.get("User-Agent", ""),
                                         "accept-language": self.headers.get("Accept-Language", "")})
                if service.hostile:
                    status, body = HOSTILE_ANSWERS[service.hostile](service)
                    if status != 200:
                        self.send_response(status)
                        self.send_header("Location", body)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                else:
                    body = json.dumps(service.answer).encode()
                self.send_response(200 if address.path.endswith("/reverse") else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.endpoint = f"http://127.0.0.1:{self.server.server_address[1]}/nominatim"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.server.shutdown()
        self.server.server_close()
        return False


def start_geoclue(session, position):
    """The GeoClue stand-in of the integration tests, at the position, on a
    system bus of the session's own; the environment that points Halvorn at it."""
    system_bus = session.start_system_bus()
    environment = {**session.environment, **system_bus}
    session.spawn("geoclue", ["/usr/bin/python3", "-m", "dbusmock", "--template", GEOCLUE_MOCK], system_bus)

    def ask_geoclue(*message):
        return subprocess.run(["dbus-send", "--system", "--print-reply", *message], env=environment,
                              capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)

    wait_for(lambda: "true" in ask_geoclue("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.NameHasOwner",
                                           "string:org.freedesktop.GeoClue2").stdout,
             what="the GeoClue stand-in to own its name")
    moved = ask_geoclue("--dest=org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
                        "org.halvorn.Test.GeoClue.MoveTo", f"double:{position[0]}", f"double:{position[1]}")
    assert moved.returncode == 0, moved.stderr
    return system_bus


@contextmanager
def page_in_pensacola(place_names, env, position=PENSACOLA, answer=PENSACOLA_ANSWER):
    """Halvorn with its page loaded, GeoClue at Pensacola (or the position) and
    place_names as the group [Place names] of its configuration file
    ({endpoint} names the service stand-in, which gives the answer); yields the
    session and the service."""
    with Session() as session, PlaceNameService(answer) as service:
        folder = os.path.join(session.environment["XDG_CONFIG_HOME"], "halvorn")
        os.makedirs(folder)
        with open(os.path.join(folder, "halvorn.conf"), "w", encoding="utf-8") as file:
            file.write("[Place names]\n" + place_names.format(endpoint=service.endpoint))
        session.launch(env={**start_geoclue(session, position), **env})
        session.wait_report(kind="load")
        yield session, service


@scenario
def the_page_learns_the_names_and_zone_of_its_place_from_one_polite_request():
    with page_in_pensacola("Endpoint={endpoint}\n", {"LANGUAGE": "de_DE"}) as (session, service):
        place = session.run_script("return await HV_LOCATE();")
        assert place == {"lat": 30.42, "lon": -87.22, "timezone": "America/Chicago", "city": "Pensacola",
                         "region": "Florida", "postal": "32502", "country": "US"}, f"the page got {place}"
        assert len(service.requests) == 1, f"the service was asked {service.requests}"
        request = service.requests[0]
        assert request["path"] == "/nominatim/reverse", request
        assert (request["query"]["lat"], request["query"]["lon"]) == (["30.42"], ["-87.22"]), request
        assert request["user-agent"].startswith("Halvorn/"), request
        assert request["accept-language"].startswith("de"), request

        # Later lookups of the same place, at once or one after another, ask no more.
        places = session.run_script("return await Promise.all([HV_LOCATE(), HV_LOCATE(), HV_LOCATE()]);")
        assert places == [place] * 3, f"the page got {places}"
        assert session.run_script("return await HV_LOCATE();") == place
        assert len(service.requests) == 1, f"the service was asked {service.requests}"


@scenario
def with_place_names_off_nothing_is_sent_and_the_place_is_its_position_and_zone():
    with page_in_pensacola("Enabled=false\nEndpoint={endpoint}\n", {"TZ": "Asia/Tokyo"}) as (session, service):
        place = session.run_script("return await HV_LOCATE();")
        assert place == {"lat": 30.42, "lon": -87.22, "timezone": "Asia/Tokyo"}, f"the page got {place}"
        assert not service.requests, f"the service was asked {service.requests}"


@scenario
def a_hostile_place_name_service_names_no_place_and_learns_nothing_more():
    with page_in_pensacola("Endpoint={endpoint}\n", {"TZ": "Asia/Tokyo"}) as (session, service), \
            PlaceNameService() as elsewhere:
        service.elsewhere = elsewhere.endpoint
        unnamed = {"lat": 30.42, "lon": -87.22, "timezone": "Asia/Tokyo"}
        for count, hostile in enumerate(HOSTILE_ANSWERS, start=1):
            service.hostile = hostile
            place = session.run_script("return await HV_LOCATE();")
            assert place == unnamed, f"after {hostile} the page got {place}"
            assert len(service.requests) == count, f"after {hostile} the service was asked {service.requests}"
        assert not elsewhere.requests, f"a redirect's host was asked {elsewhere.requests}"

        # Halvorn lives on, and the service is asked again once it answers well.
        service.hostile = None
        assert session.run_script("return await HV_LOCATE();")["city"] == "Pensacola"


@scenario
def a_place_by_a_zone_border_gets_the_zone_of_its_exact_position():
    with page_in_pensacola("Endpoint={endpoint}\n", {}, position=NARVA, answer=NARVA_ANSWER) as (session, service):
        place = session.run_script("return await HV_LOCATE();")
        assert place == {"lat": 59.33, "lon": 28.17, "timezone": "Europe/Tallinn", "city": "Narva",
                         "region": "Ida-Viru maakond", "postal": "20101", "country": "EE"}, f"the page got {place}"
        request = service.requests[0]
        assert (request["query"]["lat"], request["query"]["lon"]) == (["59.33"], ["28.17"]), request
