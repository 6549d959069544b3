// Halvorn: teams and briefs for coaches. One page, routed on the location
// fragment; the hub's server keeps the data (the page's origin changes with
// the server's port at every start, so the browser's own storage wouldn't last).
'use strict';

const native = window.HV_NATIVE === true;
const view = document.getElementById('view');
const hub = { teams: [], briefs: [], profile: {}, settings: {}, samples: [], persistent: true, loaded: false };
let teamNotice = null;   // the outcome of the latest team import, shown on the Teams page

const DICTATION_LANGUAGES = [
  ['', 'Same as the system'], ['en-GB', 'English (UK)'], ['en-US', 'English (US)'],
  ['de-DE', 'Deutsch'], ['fr-FR', 'Français'], ['es-ES', 'Español'], ['it-IT', 'Italiano'],
  ['nl-NL', 'Nederlands'], ['nb-NO', 'Norsk bokmål'], ['sv-SE', 'Svenska'], ['da-DK', 'Dansk'],
];
const SECTIONS = {
  '': renderHome, teams: renderTeams, briefs: renderBriefs,
  library: renderLibrary, profile: renderProfile, settings: renderSettings,
};
const NAV_FOR_SECTION = { '': 'home' };

// ---- Small helpers -------------------------------------------------------

// Builds an element; children are nodes, texts (never parsed as HTML) or lists.
function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') element.className = value;
    else if (key === 'style') for (const [name, rule] of Object.entries(value)) element.style.setProperty(name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`), rule);
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else if (key in element && typeof value !== 'string') element[key] = value;
    else element.setAttribute(key, value === true ? '' : value);
  }
  element.append(...children.flat(Infinity).filter((child) => child !== null && child !== undefined && child !== false));
  return element;
}

const ICONS = {
  plus: 'M12 5v14M5 12h14',
  mic: 'M12 4a3 3 0 0 1 3 3v5a3 3 0 0 1-6 0V7a3 3 0 0 1 3-3zM6.5 11.5a5.5 5.5 0 0 0 11 0M12 17v3',
  pin: 'M12 21s-6-5.6-6-10.5a6 6 0 0 1 12 0C18 15.4 12 21 12 21zM12 12.5a2 2 0 1 0 0-4 2 2 0 0 0 0 4z',
  out: 'M14 5h5v5M19 5l-8 8M17 14v4a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1h4',
  file: 'M7 3.5h7l4.5 4.5v11.5a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1v-15a1 1 0 0 1 1-1zM13.5 3.5V8.5h5',
  desktop: 'M4 5h16v11H4zM9 20h6M12 16v4',
};
function icon(name) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}

async function api(method, path, body) {
  const options = { method, cache: 'no-store', headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (error) {
    throw new Error('Halvorn’s hub isn’t answering. Open the app again to restart it.');
  }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error || `The hub answered ${response.status}.`);
  return answer;
}

let toastTimer = 0;
function toast(message, kind) {
  const box = document.getElementById('toast');
  box.textContent = message;
  box.className = kind || '';
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, kind === 'error' ? 7000 : 3500);
}

function today() {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
}
function parseDay(day) {
  const [year, month, date] = String(day || '').split('-').map(Number);
  return year && month && date ? new Date(year, month - 1, date) : null;
}
function formatDay(day) {
  const date = parseDay(day);
  return date ? date.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) : 'No date';
}
function initials(name) {
  return name.split(/\s+/).filter(Boolean).slice(0, 2).map((part) => part[0].toUpperCase()).join('');
}
function plural(count, one, many) { return `${count} ${count === 1 ? one : many}`; }
function teamById(id) { return hub.teams.find((team) => team.id === id); }
function newId() { return Date.now().toString(36) + Math.random().toString(36).slice(2, 8); }
function fileName(path) { return String(path).split(/[\\/]/).pop() || String(path); }

function head(title, lead, ...actions) {
  return h('header', { class: 'head' },
    h('div', {}, h('h1', {}, title), lead ? h('p', {}, lead) : null),
    actions.length ? h('div', { class: 'actions' }, actions) : null);
}
function button(label, onclick, options = {}) {
  return h('button', { type: 'button', class: `button ${options.kind || ''}`, onclick, disabled: options.disabled },
    options.icon ? icon(options.icon) : null, label);
}
function linkButton(label, href, options = {}) {
  return h('a', { class: `button ${options.kind || ''}`, href }, options.icon ? icon(options.icon) : null, label);
}
// A button that asks "Sure?" in place before doing something that can't be undone.
function confirmButton(label, question, action) {
  const holder = h('span', { class: 'actions' });
  const ask = () => holder.replaceChildren(
    h('span', { class: 'muted' }, question),
    button('Cancel', () => holder.replaceChildren(initial), { kind: 'quiet small' }),
    button(label, action, { kind: 'danger small' }));
  const initial = button(label, ask, { kind: 'quiet danger small' });
  holder.append(initial);
  return holder;
}

// ---- Data ------------------------------------------------------------------

async function loadHub() {
  try {
    Object.assign(hub, await api('GET', '/api/state'), { loaded: true });
  } catch (error) {
    hub.loaded = true;
    toast(error.message, 'error');
  }
  applyAppearance();
  render();
}

async function saveRecord(name) {
  const answer = await api('PUT', `/api/data/${name}`, hub[name]);
  hub.persistent = answer.persistent;
}

function upsertTeam(team) {
  hub.teams = hub.teams.filter((known) => known.id !== team.id).concat([team])
    .sort((a, b) => a.team.localeCompare(b.team));
}

// Adds a team from a .halv file (by path, text or sample name) and shows it.
async function addTeam(request, label) {
  toast(`Adding ${label}…`);
  try {
    const answer = await api('POST', '/api/teams/import', request);
    upsertTeam(answer.team);
    hub.persistent = answer.persistent;
    teamNotice = null;
    toast(`${answer.replaced ? 'Updated' : 'Added'} ${answer.team.team}: ${plural(answer.team.members.length, 'member', 'members')}.`);
    go(`#/teams/${encodeURIComponent(answer.team.id)}`);
  } catch (error) {
    teamNotice = `Couldn’t add ${label}. ${error.message}`;
    document.getElementById('toast').hidden = true;
    go('#/teams');
  }
}

// The desktop app hands over the path of every team file the user opens.
window.hvInstallKit = function (path) {
  try {
    addTeam({ path: String(path) }, fileName(path));
  } catch (error) {
    console.error(error);
  }
};

function pickTeamFile() {
  const input = h('input', {
    type: 'file', accept: '.halv', class: 'file-input',
    onchange: async () => {
      const file = input.files[0];
      input.remove();
      if (file) addTeam({ text: await file.text() }, file.name);
    },
  });
  document.body.append(input);
  input.click();
}

// ---- Routing ---------------------------------------------------------------

function go(hash) {
  if (location.hash === hash) render();
  else location.hash = hash;
}

function route() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  return { section: parts[0] in SECTIONS ? parts[0] : '', item: parts[1] ? decodeURIComponent(parts[1]) : null };
}

function render() {
  const { section, item } = route();
  dictation.stop();
  const current = NAV_FOR_SECTION[section] ?? section;
  for (const link of document.querySelectorAll('.nav-link[data-section]')) {
    if (link.dataset.section === current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  if (!hub.loaded) {
    view.replaceChildren(h('p', { class: 'muted' }, 'Opening your hub…'));
    return;
  }
  const content = item !== null && section === 'teams' ? renderTeam(item)
    : item !== null && section === 'briefs' ? renderBriefEditor(item)
    : SECTIONS[section]();
  view.replaceChildren(...[].concat(content), ...storageNotice());
  document.title = section ? `${document.querySelector(`[data-section="${current}"]`).textContent.trim()} · Halvorn` : 'Halvorn';
}

function storageNotice() {
  return hub.persistent ? [] : [h('p', { class: 'notice info', style: { marginTop: '24px' } },
    'This hub’s folder can’t be written to, so changes last only until Halvorn quits.')];
}

window.addEventListener('hashchange', () => { render(); view.focus({ preventScroll: true }); window.scrollTo(0, 0); });

// ---- Home ------------------------------------------------------------------

function greeting() {
  const hour = new Date().getHours();
  const part = hour < 5 ? 'Good evening' : hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
  const name = (hub.profile.name || '').trim().split(/\s+/)[0];
  return name ? `${part}, ${name}.` : `${part}.`;
}

function renderHome() {
  const members = hub.teams.reduce((sum, team) => sum + team.members.length, 0);
  const upcoming = hub.briefs.filter((brief) => brief.date >= today()).sort((a, b) => a.date.localeCompare(b.date));
  const steps = [
    [hub.teams.length > 0, 'Add your first team', '#/teams'],
    [Boolean(hub.profile.name), 'Tell Halvorn who you are', '#/profile'],
    [hub.briefs.length > 0, 'Write a brief for a session', '#/briefs/new'],
  ];
  return [
    h('header', { class: 'head' }, h('div', {},
      h('div', { class: 'eyebrow' }, new Date().toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' })),
      h('h1', {}, greeting()),
      h('p', {}, hub.teams.length ? 'Here is where your teams stand.' : 'Halvorn keeps your teams, their rosters and your session briefs in one place.')),
    h('div', { class: 'actions' }, linkButton('New brief', '#/briefs/new', { kind: 'primary', icon: 'plus' }))),
    h('div', { class: 'stack' },
      h('div', { class: 'hint browser-only' }, icon('desktop'), h('div', {},
        h('strong', {}, 'Halvorn is also a desktop app. '),
        'Open it there to dictate briefs, fill in your place with one click and open team files straight from your file manager.')),
      h('div', { class: 'stats' },
        stat(hub.teams.length, 'Teams'), stat(members, 'Players and staff'), stat(upcoming.length, 'Briefs coming up')),
      h('div', { class: 'columns' },
        h('section', { class: 'card' },
          h('div', { class: 'card-title' }, h('h2', {}, 'Coming up'), h('a', { href: '#/briefs' }, 'All briefs')),
          upcoming.length ? h('div', { class: 'briefs' }, upcoming.slice(0, 3).map(briefRow))
            : h('p', { class: 'muted' }, 'Nothing planned yet. ', h('a', { href: '#/briefs/new' }, 'Write a brief'), ' for your next session.')),
        steps.some(([done]) => !done)
          ? h('section', { class: 'card' }, h('h2', {}, 'Getting started'),
            h('ul', { class: 'checklist' }, steps.map(([done, label, href]) =>
              h('li', { class: done ? 'done' : '' }, h('span', { class: 'tick' }), done ? h('span', {}, label) : h('a', { href }, label)))))
          : h('section', { class: 'card' }, h('h2', {}, 'Your place'),
            h('p', { class: 'muted' }, [hub.profile.town, hub.profile.country].filter(Boolean).join(', ') || 'Add your town on your profile.'),
            h('p', { class: 'faint' }, hub.profile.timezone ? `Time zone ${hub.profile.timezone}` : ''))),
      hub.teams.length ? h('section', {},
        h('div', { class: 'card-title' }, h('h2', {}, 'Your teams'), h('a', { href: '#/teams' }, 'All teams')),
        h('div', { class: 'teams' }, hub.teams.slice(0, 3).map(teamCard))) : null),
  ];
}

function stat(value, label) {
  return h('div', { class: 'card stat' }, h('strong', {}, String(value)), h('span', {}, label));
}

// ---- Teams -----------------------------------------------------------------

function teamCard(team) {
  const faces = team.members.slice(0, 5).map((member) => h('span', { class: 'face', title: member.name }, initials(member.name)));
  return h('a', { class: 'tcard', href: `#/teams/${encodeURIComponent(team.id)}`, style: team.colour ? { '--team': team.colour } : null },
    h('div', {}, h('h3', {}, team.team), h('div', { class: 'meta' }, [team.sport, team.season].filter(Boolean).join(' · ') || 'Team')),
    h('div', { class: 'faces' }, faces, h('span', { class: 'count' }, plural(team.members.length, 'member', 'members'))));
}

function renderTeams() {
  const notice = teamNotice ? h('div', { class: 'notice error' }, h('span', {}, teamNotice),
    button('Dismiss', () => { teamNotice = null; render(); }, { kind: 'quiet small' })) : null;
  const addButton = button('Add a team file…', pickTeamFile, { kind: 'primary', icon: 'plus' });
  return [
    head('Teams', native ? 'Open a .halv team file from your file manager, or use File › Add a Team from a File…'
      : 'Add a team from a Halvorn team file (.halv).', addButton),
    h('div', { class: 'stack' }, notice,
      hub.teams.length ? h('div', { class: 'teams' }, hub.teams.map(teamCard))
        : h('section', { class: 'card empty' }, h('h2', {}, 'No teams yet'),
          h('p', {}, 'Team files hold a team’s name and roster. Add one from your club, or start with a sample team to look around.'),
          h('div', { class: 'actions', style: { justifyContent: 'center' } },
            hub.samples.map((sample) => button(`Add ${sample.team}`, () => addTeam({ sample: sample.file }, sample.file)))))),
  ];
}

function renderTeam(id) {
  const team = teamById(id);
  if (!team) return [h('a', { class: 'back', href: '#/teams' }, '← Teams'), h('p', {}, 'This team isn’t in your hub any more.')];
  const briefs = hub.briefs.filter((brief) => brief.team === team.id);
  const remove = async () => {
    try {
      await api('DELETE', `/api/teams/${encodeURIComponent(team.id)}`);
      hub.teams = hub.teams.filter((known) => known.id !== team.id);
      toast(`Removed ${team.team}.`);
      go('#/teams');
    } catch (error) {
      toast(error.message, 'error');
    }
  };
  return [
    h('a', { class: 'back', href: '#/teams' }, '← Teams'),
    h('header', { class: 'head' },
      h('div', {}, h('div', { class: 'eyebrow' }, h('span', { class: 'swatch', style: team.colour ? { '--team': team.colour } : null }), ' ',
        [team.sport, team.season].filter(Boolean).join(' · ') || 'Team'),
      h('h1', {}, team.team), team.notes ? h('p', {}, team.notes) : null),
      h('div', { class: 'actions' }, linkButton('New brief', `#/briefs/new?team=${encodeURIComponent(team.id)}`, { kind: 'primary', icon: 'plus' }))),
    h('div', { class: 'stack' },
      h('section', { class: 'card' },
        h('div', { class: 'card-title' }, h('h2', {}, 'Roster'), h('span', { class: 'faint' }, plural(team.members.length, 'member', 'members'))),
        team.members.length ? h('table', { class: 'roster' },
          h('thead', {}, h('tr', {}, h('th', {}, 'No.'), h('th', {}, 'Name'), h('th', {}, 'Role'))),
          h('tbody', {}, team.members.map((member) => h('tr', {},
            h('td', { class: 'number' }, member.number === undefined ? '–' : String(member.number)),
            h('td', {}, member.name), h('td', { class: 'muted' }, member.role || '')))))
          : h('p', { class: 'muted' }, 'This team file lists no members yet.')),
      h('section', { class: 'card' }, h('h2', {}, 'Briefs for this team'),
        briefs.length ? h('div', { class: 'briefs' }, briefs.map(briefRow)) : h('p', { class: 'muted' }, 'None yet.')),
      h('div', { class: 'actions' }, confirmButton('Remove team', `Remove ${team.team} from your hub?`, remove))),
  ];
}

// ---- Briefs ----------------------------------------------------------------

function briefRow(brief) {
  const team = teamById(brief.team);
  const date = parseDay(brief.date);
  return h('a', { class: 'brief', href: `#/briefs/${encodeURIComponent(brief.id)}` },
    h('div', { class: 'when' }, h('b', {}, date ? String(date.getDate()) : '–'),
      h('span', {}, date ? date.toLocaleDateString(undefined, { month: 'short' }) : '')),
    h('div', {}, h('div', { class: 'title' }, brief.title || 'Untitled brief', team ? h('span', { class: 'tag' }, team.team) : null),
      h('div', { class: 'excerpt' }, brief.notes ? brief.notes.split('\n')[0] : formatDay(brief.date))));
}

function renderBriefs() {
  const byDate = [...hub.briefs].sort((a, b) => (a.date || '').localeCompare(b.date || ''));
  const upcoming = byDate.filter((brief) => brief.date >= today());
  const past = byDate.filter((brief) => !(brief.date >= today())).reverse();
  return [
    head('Briefs', 'Plans and notes for your sessions and matches.', linkButton('New brief', '#/briefs/new', { kind: 'primary', icon: 'plus' })),
    hub.briefs.length ? h('div', { class: 'stack' },
      upcoming.length ? h('section', {}, h('div', { class: 'eyebrow' }, 'Coming up'), h('div', { class: 'briefs' }, upcoming.map(briefRow))) : null,
      past.length ? h('section', {}, h('div', { class: 'eyebrow' }, 'Earlier'), h('div', { class: 'briefs' }, past.map(briefRow))) : null)
      : h('section', { class: 'card empty' }, h('h2', {}, 'No briefs yet'),
        h('p', {}, native ? 'A brief is what you want your team to know before a session. You can type it, or dictate it.'
          : 'A brief is what you want your team to know before a session.'),
        linkButton('Write the first brief', '#/briefs/new', { kind: 'primary', icon: 'plus' })),
  ];
}

function renderBriefEditor(id) {
  const [itemId, query] = id.split('?');
  const existing = hub.briefs.find((brief) => brief.id === itemId);
  if (itemId !== 'new' && !existing) return [h('a', { class: 'back', href: '#/briefs' }, '← Briefs'), h('p', {}, 'This brief isn’t in your hub any more.')];
  const brief = existing || { id: newId(), title: '', team: new URLSearchParams(query).get('team') || '', date: today(), notes: '' };

  const title = h('input', { name: 'title', value: brief.title, required: true, placeholder: 'Saturday: pressing from the front', maxLength: 120 });
  const team = h('select', { name: 'team' }, h('option', { value: '' }, 'No team'),
    hub.teams.map((known) => h('option', { value: known.id, selected: known.id === brief.team }, known.team)));
  const date = h('input', { name: 'date', type: 'date', value: brief.date });
  const notes = h('textarea', { name: 'notes', placeholder: 'What should the players know, and what will you work on?' });
  notes.value = brief.notes;
  const status = h('p', { class: 'status', role: 'status' });
  const dictate = window.HV_SPEECH ? button('Dictate', () => dictation.toggle(notes, dictate, status), { icon: 'mic', kind: 'small' }) : null;

  const save = async (event) => {
    event.preventDefault();
    const saved = { ...brief, title: title.value.trim(), team: team.value, date: date.value, notes: notes.value.trim(), updated: new Date().toISOString() };
    const previous = hub.briefs;
    hub.briefs = previous.filter((known) => known.id !== saved.id).concat([saved]);
    try {
      await saveRecord('briefs');
      toast('Brief saved.');
      go('#/briefs');
    } catch (error) {
      hub.briefs = previous;
      toast(error.message, 'error');
    }
  };
  const remove = async () => {
    const previous = hub.briefs;
    hub.briefs = previous.filter((known) => known.id !== brief.id);
    try {
      await saveRecord('briefs');
      toast('Brief deleted.');
      go('#/briefs');
    } catch (error) {
      hub.briefs = previous;
      toast(error.message, 'error');
    }
  };
  return [
    h('a', { class: 'back', href: '#/briefs' }, '← Briefs'),
    head(existing ? 'Edit brief' : 'New brief', null),
    h('form', { class: 'card form', onsubmit: save },
      h('label', { class: 'field' }, 'Title', title),
      h('div', { class: 'form-grid' }, h('label', { class: 'field' }, 'Team', team), h('label', { class: 'field' }, 'Date', date)),
      h('div', { class: 'field' },
        h('div', { class: 'field-row' }, h('label', { for: 'brief-notes' }, 'Notes'), dictate),
        Object.assign(notes, { id: 'brief-notes' }), status),
      h('div', { class: 'field-row' },
        h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'button primary' }, 'Save brief'), linkButton('Cancel', '#/briefs', { kind: 'quiet' })),
        existing ? confirmButton('Delete', 'Delete this brief?', remove) : null)),
  ];
}

// Dictation into a text field through the desktop app's speech service. The
// app sends the whole text heard so far with every result, so the dictated
// part of the field is replaced each time rather than appended to.
const dictation = {
  field: null, button: null, status: null, before: '', after: '',

  async toggle(field, control, status) {
    if (this.field) { this.stop(); return; }
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    Object.assign(this, { field, button: control, status, before: field.value.slice(0, start), after: field.value.slice(end) });
    this.show('Starting the microphone…');
    control.classList.add('listening');
    control.lastChild.textContent = 'Stop';
    try {
      const answer = await window.HV_SPEECH.start(hub.settings.dictationLanguage || '');
      if (this.field === field) this.show(answer && answer.onDevice ? 'Listening (on this device)… Speak, then pause to finish.' : 'Listening… Speak, then pause to finish.');
    } catch (error) {
      if (this.field === field) this.finish(error.message, true);
    }
  },

  heard(text) {
    if (!this.field) return;
    const gapBefore = this.before && !/\s$/.test(this.before) && text ? ' ' : '';
    const gapAfter = this.after && !/^\s/.test(this.after) && text ? ' ' : '';
    const dictated = this.before + gapBefore + text;
    this.field.value = dictated + gapAfter + this.after;
    this.field.setSelectionRange(dictated.length, dictated.length);
  },

  stop() {
    if (!this.field) return;
    this.finish('');
    window.HV_SPEECH.stop().catch(() => {});
  },

  finish(message, isError) {
    if (!this.field) return;
    this.button.classList.remove('listening');
    this.button.lastChild.textContent = 'Dictate';
    this.show(message, isError);
    this.field = null;
  },

  show(message, isError) {
    this.status.textContent = message;
    this.status.classList.toggle('error', Boolean(isError));
  },
};

// The desktop app's device events: speech results and the end of listening.
window.HV_DEVICE_EVENT = function (event) {
  if (!event) return;
  if (event.type === 'speech') dictation.heard(String(event.text || ''));
  else if (event.type === 'speech-end') dictation.finish('');
};

// ---- Library ---------------------------------------------------------------

function renderLibrary() {
  const sample = JSON.stringify({ halvorn: 1, team: 'Reds', sport: 'Football', members: [{ name: 'Ada Lind', role: 'Captain', number: 7 }] }, null, 2);
  return [
    head('Library', 'The guide, team files to try, and further reading.'),
    h('div', { class: 'stack' },
      h('div', { class: 'columns' },
        h('section', { class: 'card' }, h('h2', {}, 'Halvorn User Guide'),
          h('p', { class: 'muted' }, 'How teams, briefs and your profile work, in a few pages.'),
          h('p', { class: 'native-only faint', style: { marginTop: '8px' } }, 'Help › Halvorn User Guide opens it in your PDF viewer.'),
          h('div', { class: 'actions browser-only', style: { marginTop: '14px' } }, linkButton('Open the guide (PDF)', '/guide', { icon: 'file' }))),
        h('section', { class: 'card' }, h('h2', {}, 'Further reading'),
          h('p', { class: 'muted' }, 'Session plans, drills and coaching notes from the Halvorn community.'),
          h('div', { class: 'actions', style: { marginTop: '14px' } },
            h('a', { class: 'button', href: 'https://www.example.org/', target: native ? null : '_blank', rel: 'noopener' }, icon('out'), 'Visit example.org')),
          h('p', { class: 'faint', style: { marginTop: '8px' } }, native ? 'Opens in your web browser.' : 'Opens in a new tab.'))),
      h('section', { class: 'card' },
        h('div', { class: 'card-title' }, h('h2', {}, 'Sample teams'), h('span', { class: 'faint' }, 'Ready-made team files to look around with')),
        hub.samples.length ? h('ul', { class: 'list' }, hub.samples.map((known) => h('li', {},
          h('div', {}, h('strong', {}, known.team), h('div', { class: 'faint' }, [known.sport, plural(known.members, 'member', 'members')].filter(Boolean).join(' · '))),
          teamById(known.id) ? h('span', { class: 'faint' }, 'In your hub')
            : button('Add', () => addTeam({ sample: known.file }, known.file), { kind: 'small', icon: 'plus' }))))
          : h('p', { class: 'muted' }, 'This hub has no sample teams.')),
      h('section', { class: 'card' }, h('h2', {}, 'Team files'),
        h('p', { class: 'muted' }, 'A team file ends in .halv and holds a team as JSON text: the format version, the team’s name and its members, each with a name and, if you like, a role and a shirt number. A sport, a season, a colour such as #c0392b and notes are optional.'),
        h('pre', { class: 'sample', style: { marginTop: '12px' } }, sample))),
  ];
}

// ---- You -------------------------------------------------------------------

const PROFILE_FIELDS = [
  ['name', 'Name', 'Sam Okafor'], ['role', 'Role', 'Head coach'], ['club', 'Club', 'Harbour Athletic'],
];
const PLACE_FIELDS = [
  ['town', 'Town'], ['region', 'Region'], ['postcode', 'Postcode'], ['country', 'Country'],
  ['timezone', 'Time zone', Intl.DateTimeFormat().resolvedOptions().timeZone],
];

function renderProfile() {
  const inputs = {};
  const field = ([key, label, placeholder]) => h('label', { class: 'field' }, label,
    inputs[key] = h('input', { name: key, value: hub.profile[key] || '', placeholder: placeholder || '', autocomplete: 'off' }));
  const status = h('p', { class: 'status', role: 'status' });
  const locate = window.HV_LOCATE ? button('Use my location', () => useMyLocation(inputs, locate, status), { icon: 'pin' }) : null;

  const save = async (event) => {
    event.preventDefault();
    const previous = hub.profile;
    hub.profile = { ...previous };
    for (const [key] of PROFILE_FIELDS.concat(PLACE_FIELDS)) hub.profile[key] = inputs[key].value.trim();
    try {
      await saveRecord('profile');
      toast('Profile saved.');
      render();
    } catch (error) {
      hub.profile = previous;
      toast(error.message, 'error');
    }
  };
  const form = h('form', { class: 'stack', onsubmit: save },
    h('section', { class: 'card form' }, h('h2', {}, 'About you'), h('div', { class: 'form-grid' }, PROFILE_FIELDS.map(field))),
    h('section', { class: 'card form' },
      h('div', { class: 'field-row' }, h('h2', {}, 'Your place'), locate),
      h('p', { class: 'muted' }, native ? 'Where you coach. Halvorn can fill this in from your location.' : 'Where you coach.'),
      h('div', { class: 'form-grid' }, PLACE_FIELDS.map(field)), status),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'button primary' }, 'Save')));
  return [head('You', 'Who you are, and the place you coach.'), form];
}

async function useMyLocation(inputs, control, status) {
  control.disabled = true;
  status.className = 'status';
  status.textContent = 'Finding where you are…';
  try {
    const place = await window.HV_LOCATE();
    const found = { town: place.city || place.neighbourhood, region: place.region, postcode: place.postal, country: place.country, timezone: place.timezone };
    for (const [key, value] of Object.entries(found)) if (value) inputs[key].value = value;
    const where = [found.town, found.country].filter(Boolean).join(', ');
    status.textContent = `${where ? `Found you in ${where}.` : 'Found your time zone.'} Check the fields, then save.`;
  } catch (error) {
    status.className = 'status error';
    status.textContent = error.message;
  } finally {
    control.disabled = false;
  }
}

// ---- Settings --------------------------------------------------------------

function applyAppearance() {
  const appearance = hub.settings.appearance;
  if (appearance === 'light' || appearance === 'dark') document.documentElement.dataset.theme = appearance;
  else delete document.documentElement.dataset.theme;
}

async function changeSetting(key, value) {
  const previous = hub.settings;
  hub.settings = { ...previous, [key]: value };
  applyAppearance();
  render();
  try {
    await saveRecord('settings');
  } catch (error) {
    hub.settings = previous;
    applyAppearance();
    render();
    toast(error.message, 'error');
  }
}

function renderSettings() {
  const appearance = hub.settings.appearance || 'system';
  const choices = [['system', 'System'], ['light', 'Light'], ['dark', 'Dark']];
  const language = h('select', { class: 'select', onchange: () => changeSetting('dictationLanguage', language.value), 'aria-label': 'Dictation language' },
    DICTATION_LANGUAGES.map(([code, label]) => h('option', { value: code, selected: code === (hub.settings.dictationLanguage || '') }, label)));
  const setting = (title, text, control) => h('div', { class: 'setting' }, h('div', {}, h('h3', {}, title), h('p', {}, text)), control);
  const browserAddress = `${location.origin}/${location.search}`;
  return [
    head('Settings', 'How Halvorn looks and listens.'),
    h('div', { class: 'stack' },
      h('section', { class: 'card' },
        setting('Appearance', 'Follow the system, or keep Halvorn light or dark.',
          h('div', { class: 'segmented', role: 'group', 'aria-label': 'Appearance' }, choices.map(([value, label]) =>
            h('button', { type: 'button', 'aria-pressed': String(value === appearance), onclick: () => changeSetting('appearance', value) }, label)))),
        setting('Dictation language', native ? 'The language you speak when you dictate a brief.' : 'Used for dictation in the desktop app.', language)),
      h('section', { class: 'card native-only' }, h('h2', {}, 'Desktop app'),
        setting('Open in your browser', 'Show Halvorn in your web browser as well, for printing or a bigger screen.',
          button('Open in browser', () => window.webkit.messageHandlers.hv.postMessage({ open: browserAddress }), { icon: 'out' })),
        setting('Quit Halvorn', 'Close the window and stop the hub.', button('Quit', quit, { kind: 'danger' }))),
      h('section', { class: 'card' }, h('h2', {}, 'Your hub'),
        h('p', { class: 'muted' }, hub.persistent ? 'Teams, briefs and your profile are kept in the hub folder, in teams/ and data/.'
          : 'The hub folder can’t be written to, so changes last only until Halvorn quits.'),
        h('p', { class: 'faint', style: { marginTop: '6px' } }, `${plural(hub.teams.length, 'team', 'teams')} · ${plural(hub.briefs.length, 'brief', 'briefs')}`))),
  ];
}

function quit() {
  window.webkit.messageHandlers.hv.postMessage({ quit: true });
}
document.querySelector('[data-action="quit"]').addEventListener('click', quit);

// ---- Benchmark hook --------------------------------------------------------

// Only when the hub was started for a benchmark: report the load event, then
// cover the window in the marker colour a screen probe looks for.
if (document.documentElement.dataset.bench === 'on') {
  window.addEventListener('load', () => {
    fetch(`/loaded?ts=${Date.now()}&pn=${performance.now().toFixed(1)}`, { cache: 'no-store' }).then((response) => {
      if (!response.ok) return;
      document.body.append(h('div', { style: { position: 'fixed', inset: '0', background: '#11aa77', zIndex: '2147483647' } }));
    }, () => {});
  });
}

render();
loadHub();
