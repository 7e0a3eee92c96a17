{% raw %}
'use strict';
(function () {
  performance.mark('qaldren-start');
  const D = JSON.parse(document.getElementById('qaldren-state').textContent);
  performance.mark('qaldren-parsed');
  const KO = D.lang === 'ko';
  const EN_WORDS = {
    title: 'QALDREN registers across the chain', gathered: 'Gathered %1', gatheredAt: 'Gathered',
    shops: '%1 shops', shops1: '%1 shop', registers: '%1 registers', registers1: '%1 register', registersIn: 'in %1 shops', registersIn1: 'in %1 shop',
    c: 'current', m: 'may be flashing', f: 'failed', u: 'unfinished', n: 'never updated', q: 'state unknown', x: 'not reached',
    cHelp: 'its last upload ended OK', mHelp: 'it had the whole file and gave no verdict; it may be writing its flash',
    fHelp: 'its last upload failed', uHelp: 'an upload started and the record has no result for it',
    nHelp: 'the record has no upload to it', qHelp: 'the shop PC answered but could not say what its registers hold',
    xHelp: 'the shop PC did not answer at this gathering',
    allRegisters: 'Registers', newest: 'On the newest application', older: 'On an older application',
    shopsUnknown: 'shops, state unknown', shopsUnknown1: 'shop, state unknown', sinceShort: 'since %1', drift: 'Differ from the target', driftShort: 'differ from the target',
    filesHeld: 'Files held', kind: 'Kind', file: 'File', firstOut: 'First rolled out', regs: 'Registers',
    app: 'application', picture: 'picture', newestTag: 'newest',
    filesNote: 'From what each register\'s record says it holds. Registers that may be flashing or whose upload is unfinished are left out; those of shops not reached are counted as last seen. Point at a name for its SHA-256; click a row to find its registers.',
    attention: 'Shops to look at', nothingToLook: 'Every shop was reached and could say what its registers hold.',
    notReachedSince: 'not reached; last seen %1 (%2 before this gathering)', neverReached: 'never reached',
    unknownBecause: 'state unknown: %1',
    driftTitle: 'Registers that differ from their shop\'s target',
    driftNote: 'Running the rollout again on the same inventory sends the file to these registers only: it skips every register whose record says it already has it. Registers that may be flashing are held back until someone has looked at them (qaldren_include_unknown).',
    more: '%1 more: the filters below find them all.', noTarget: 'No shop has a target.', noDrift: 'Every register holds its shop\'s target.',
    toSend: 'to send: %1', heldBack: 'held back, may be flashing: %1', asLastSeen: '(as last seen %1)',
    unknownRegisters: 'not known: %1', target: 'Target',
    overTime: 'Over time', since: 'Since the newest file\'s first roll-out', days30: 'Last 30 days', whole: 'Whole history',
    chartNote: 'Registers holding each file, from the OK lines of the shops\' records gathered so far; a register counts from its first such line.',
    noChanges: 'The records gathered so far have no OK line for this.',
    shopsTitle: 'Shops', findShop: 'Shop', findPlaceholder: 'name', group: 'Group', state: 'State', all: 'All',
    shown: '%1 of %2 shops shown', register: 'Register', close: 'Close',
    groups: 'Groups', lastSeen: 'Last seen', version: 'qaldren-push', record: 'Record', problem: 'Problem',
    appHead: 'Application', pictures: 'Pictures', lastTry: 'Last attempt', tail: 'Last lines of the record',
    tailNote: 'Shortened: the address, the file\'s path, sizes, tries and all but 12 digits of the SHA-256 are left out; whole lines are in qaldren-report.json.',
    tailAsOf: 'Last lines of the record, as last seen %1', none: 'none', leftBy: 'left so by %1',
    pid: 'pid %1', noRegisters: 'No register known.', registerN: 'register %1', notKnownYet: 'not known',
    unreachable: 'the shop PC did not answer', unreadable: 'its record could not be read',
    'too-old': 'its qaldren-push is too old', 'no-status': 'qaldren-push gave no status', failed: 'the gathering failed',
    d: '%1 d', dh: '%1 d %2 h', h: '%1 h', hm: '%1 h %2 min', min: '%1 min', thisGathering: 'at this gathering'
  };
  const KO_WORDS = {
    title: 'QALDREN 전 매장 포스 현황', gathered: '상태 수집: %1', gatheredAt: '상태 수집',
    shops: '매장 %1곳', registers: '포스 %1대', registersIn: '매장 %1곳',
    c: '정상', m: '저장 중일 수 있음', f: '실패', u: '미완료', n: '업데이트 기록 없음', q: '상태 알 수 없음', x: '연결 안 됨',
    cHelp: '마지막 전송 성공', mHelp: '파일을 모두 받고 결과를 알리지 않음. 플래시에 저장 중일 수 있음',
    fHelp: '마지막 전송 실패', uHelp: '전송을 시작했으나 기록 파일에 결과가 없음',
    nHelp: '기록 파일에 전송 기록이 없음', qHelp: '매장 PC가 응답했으나 포스 상태를 알 수 없음',
    xHelp: '이번 수집에서 매장 PC가 응답하지 않음',
    allRegisters: '전체 포스', newest: '최신 응용 프로그램', older: '이전 응용 프로그램',
    shopsUnknown: '상태 알 수 없는 매장', sinceShort: '%1부터', drift: '목표 파일과 다름', driftShort: '목표 파일과 다름',
    filesHeld: '보유 파일', kind: '종류', file: '파일', firstOut: '처음 배포', regs: '포스',
    app: '응용 프로그램', picture: '이미지', newestTag: '최신',
    filesNote: '각 포스의 기록 파일 기준입니다. 저장 중일 수 있거나 미완료인 포스는 빼고, 연결 안 된 매장의 포스는 마지막 연결 때 상태로 셉니다. 파일 이름에 마우스를 올리면 SHA-256이 보이고, 줄을 누르면 그 파일이 있는 포스를 찾습니다.',
    attention: '확인할 매장', nothingToLook: '모든 매장 PC가 응답했고 포스 상태를 알렸습니다.',
    notReachedSince: '연결 안 됨. 마지막 연결: %1 (이번 수집 %2 전)', neverReached: '한 번도 연결되지 않음',
    unknownBecause: '상태 알 수 없음: %1',
    driftTitle: '매장의 목표 파일과 다른 포스',
    driftNote: '같은 인벤토리로 배포를 다시 실행하면 이 포스에만 파일을 보냅니다. 기록상 이미 같은 파일이 있는 포스는 건너뜁니다. 저장 중일 수 있는 포스는 누군가 확인하기 전까지 보내지 않습니다(qaldren_include_unknown).',
    more: '외 %1곳: 아래 필터로 모두 찾을 수 있습니다.', noTarget: '목표 파일이 정해진 매장이 없습니다.', noDrift: '모든 포스에 매장의 목표 파일이 있습니다.',
    toSend: '보낼 포스: %1', heldBack: '전송 보류(저장 중일 수 있음): %1', asLastSeen: '(마지막 연결 %1 기준)',
    unknownRegisters: '알 수 없음: %1', target: '목표 파일',
    overTime: '시간에 따른 변화', since: '최신 파일 처음 배포부터', days30: '최근 30일', whole: '전체 기간',
    chartNote: '지금까지 수집한 각 매장 기록 파일의 성공(OK) 줄 기준, 파일별 포스 수입니다. 포스는 첫 성공 줄부터 셉니다.',
    noChanges: '지금까지 수집한 기록 파일에 이에 관한 성공 줄이 없습니다.',
    shopsTitle: '매장', findShop: '매장', findPlaceholder: '이름', group: '그룹', state: '상태', all: '전체',
    shown: '매장 %2곳 중 %1곳 표시', register: '포스', close: '닫기',
    groups: '그룹', lastSeen: '마지막 연결', version: 'qaldren-push 버전', record: '기록 파일', problem: '문제',
    appHead: '응용 프로그램', pictures: '이미지', lastTry: '마지막 시도', tail: '기록 파일의 마지막 줄',
    tailNote: '주소, 파일 경로, 크기, 시도 횟수와 SHA-256의 12자리 뒤는 뺐습니다. 전체 줄은 qaldren-report.json에 있습니다.',
    tailAsOf: '기록 파일의 마지막 줄 (마지막 연결 %1 기준)', none: '없음', leftBy: '%1 전송 후 결과 미확인',
    pid: 'PID %1', noRegisters: '알려진 포스가 없습니다.', registerN: '포스 %1', notKnownYet: '알 수 없음',
    unreachable: '매장 PC 응답 없음', unreadable: '기록 파일을 읽을 수 없음',
    'too-old': 'qaldren-push 버전이 낮음', 'no-status': 'qaldren-push 상태 응답 없음', failed: '상태 수집 실패',
    d: '%1일', dh: '%1일 %2시간', h: '%1시간', hm: '%1시간 %2분', min: '%1분', thisGathering: '이번 수집'
  };
  const W = KO ? KO_WORDS : EN_WORDS;
  const SYMBOL = { c: '✓', m: '!', f: '✕', u: '…', n: '○', q: '?', x: '—' };
  const ORDER = ['c', 'm', 'f', 'u', 'n', 'x', 'q'];

  // Text from shop PCs arrives with its controls replaced; replaced again
  // here, since the page cannot know who wrote the cache.
  const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  function shown(s) { return s == null ? '' : String(s).replace(UNSAFE, '\ufffd'); }
  function fill(text, ...args) { return text.replace(/%(\d)/g, (m, i) => args[i - 1]); }
  // English says "1 shop", "2 shops"; Korean has one form.
  function counted(key, n) { return fill(n === 1 && W[key + '1'] ? W[key + '1'] : W[key], grouped(n)); }
  // 12,345 in both languages. (Not Intl: loading its data costs the page's
  // first draw more than the rest of its text.)
  function grouped(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = shown(text);
    return e;
  }
  function add(parent, ...kids) { for (const k of kids) if (k != null) parent.append(k); return parent; }

  // Times: the projection's minutes since 2020-01-01 UTC, and ISO 8601 strings.
  const FROM = Date.UTC(2020, 0, 1);
  function minuteMs(t) { return t == null ? NaN : FROM + t * 60000; }
  function two(n) { return n < 10 ? '0' + n : '' + n; }
  function dateText(ms, withTime = true) {
    if (!isFinite(ms)) return '';
    const d = new Date(ms);
    const day = d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
    return withTime ? day + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) : day;
  }
  function spanText(ms) {
    const m = Math.max(0, Math.round(ms / 60000));
    if (m >= 1440) return m % 1440 < 60 ? fill(W.d, Math.floor(m / 1440)) : fill(W.dh, Math.floor(m / 1440), Math.floor(m % 1440 / 60));
    if (m >= 60) return m % 60 ? fill(W.hm, Math.floor(m / 60), m % 60) : fill(W.h, m / 60);
    return fill(W.min, m);
  }
  const generatedMs = Date.parse(D.g);

  const files = D.files.map(([kind, name, sha, size, first, ref], i) => ({ i, kind, name, sha, size, first: minuteMs(first), ref, count: 0 }));
  // A hold: [file, minutes after the file's ref, who (0 when left out)].
  function heldMs(h) { return h[1] == null ? NaN : minuteMs(files[h[0]].ref + h[1]); }
  const groups = D.groups;
  function shortSha(sha) { return shown(sha).slice(0, 12); }
  function fileLabel(f) { return shown(f.name) + ' ' + shortSha(f.sha); }
  function fileTitle(f) {
    return 'SHA-256 ' + shown(f.sha) + (f.size != null ? '\n' + grouped(f.size) + ' B' : '');
  }
  function whoText(w) {
    if (w < 0 || !D.who[w]) return '';
    const [account, program] = D.who[w];
    return shown(account) + (program ? (account ? ' (' + shown(program) + ')' : shown(program)) : '');
  }
  function word(i) { return i >= 0 ? shown(D.words[i]) : ''; }
  function rangeText(numbers) {
    const out = [];
    for (let i = 0; i < numbers.length; i++) {
      let j = i;
      while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) j++;
      out.push(j > i + 1 ? numbers[i] + '–' + numbers[j] : j === i + 1 ? numbers[i] + ', ' + numbers[j] : '' + numbers[i]);
      i = j;
    }
    return out.join(', ');
  }

  // A shop's registers: j-th of s.nums, its application's state s.app[j] and
  // file s.held[j] (-1: none), its pictures' state s.pic[j] and files
  // D.pictures[s.sets[j]] (the latest first). Its cell shows the worse state.
  const RANK = { m: 4, f: 3, u: 2, c: 1, n: 0 };
  function worst(a, b) { return RANK[a] >= RANK[b] ? a : b; }
  const pictureSets = D.pictures;

  // Shops, with what the page derives from each once.
  // Names in order with their numbers by value (shop-2 before shop-10); Hangul
  // syllables are in dictionary order in Unicode already.
  const collator = {
    key(a) { return a.toLowerCase().split(/(\d+)/); },
    compare(a, b) { return collator.keys(collator.key(a), collator.key(b)) || (a < b ? -1 : a > b ? 1 : 0); },
    keys(x, y) {
      for (let i = 0; i < x.length && i < y.length; i++) {
        if (x[i] === y[i]) continue;
        if (i % 2) return (+x[i] - +y[i]) || (x[i].length - y[i].length);
        return x[i] < y[i] ? -1 : 1;
      }
      return x.length - y.length;
    }
  };
  const shops = D.shops.map((s, k) => {
    let cells = '';
    for (let j = 0; j < s.a.length; j++) cells += worst(s.a[j], s.b[j]);
    return { k, name: shown(s.n), raw: s, state: !s.r ? 'x' : s.p ? 'q' : '', size: s.a.length,
             nums: s.x || Array.from(s.h, (h, j) => j + 1), app: s.a, pic: s.b, held: s.h, sets: s.q, cells, groups: s.g, drift: null };
  });
  for (const s of shops) s.key = collator.key(s.name);
  shops.sort((a, b) => collator.keys(a.key, b.key) || collator.compare(a.name, b.name));
  shops.forEach((s, i) => { s.i = i; });
  function stateOf(s, j) { return s.state || s.cells[j]; }

  // What the rollout would do on a rerun: the same test as its --skip-current.
  for (const s of shops) {
    const t = s.raw.t;
    if (!t) continue;
    const want = files[t[1]];
    const d = { target: want, kind: t[0], send: [], held: [], unknown: s.size === 0, of: new Set() };
    for (let j = 0; j < s.size; j++) {
      const st = t[0] === 'app' ? s.app[j] : s.pic[j];
      const h = files[t[0] === 'app' ? s.held[j] : pictureSets[s.sets[j]][0]];
      if (st === 'c' && h && h.sha === want.sha && (t[0] === 'app' || h.name === want.name)) continue;
      (st === 'm' ? d.held : d.send).push(s.nums[j]);
      d.of.add(s.nums[j]);
    }
    s.drift = d;
  }

  // Counts.
  const count = { c: 0, m: 0, f: 0, u: 0, n: 0, x: 0, q: 0 };
  let registers = 0, driftCount = 0;
  const shopCount = { x: 0, q: 0 };
  for (const s of shops) {
    registers += s.size;
    if (s.state) {
      shopCount[s.state]++;
      count[s.state] += s.size;
    } else {
      for (let j = 0; j < s.size; j++) count[s.cells[j]]++;
    }
    for (let j = 0; j < s.size; j++) {
      if ((s.app[j] === 'c' || s.app[j] === 'f') && s.held[j] >= 0) files[s.held[j]].count++;
      if (s.pic[j] === 'c' || s.pic[j] === 'f') for (const f of pictureSets[s.sets[j]]) files[f].count++;
    }
    if (s.drift) driftCount += s.drift.of.size;
  }
  performance.mark('qaldren-counted');
  const apps = files.filter((f) => f.kind === 'app' && f.count > 0);
  const newestApp = apps.reduce((a, f) => (!a || f.first > a.first ? f : a), null);
  const olderCount = apps.reduce((n, f) => n + (f === newestApp ? 0 : f.count), 0);

  // Filters.
  const filter = { text: '', group: -1, state: '', file: -1 };
  const page = document.getElementById('page');
  const detail = document.getElementById('shop-detail');
  let shownLine = null;
  const controls = {};

  function holdsFile(s, j, f) { return s.held[j] === f || pictureSets[s.sets[j]].includes(f); }
  function cellMatches(s, j) {
    if (filter.state === 'drift') return !!s.drift && s.drift.of.has(s.nums[j]);
    if (filter.state && stateOf(s, j) !== filter.state) return false;
    if (filter.file >= 0 && !holdsFile(s, j, filter.file)) return false;
    return true;
  }
  function shopMatches(s) {
    if (filter.text && !s.name.toLowerCase().includes(filter.text)) return false;
    if (filter.group >= 0 && !s.groups.includes(filter.group)) return false;
    if (!filter.state && filter.file < 0) return true;
    if ((filter.state === 'x' || filter.state === 'q') && s.state === filter.state && filter.file < 0) return true;
    if (filter.state === 'drift' && s.drift && s.drift.unknown) return true;
    for (let j = 0; j < s.size; j++) if (cellMatches(s, j)) return true;
    return false;
  }
  // The view in the address: #find=..&group=..&state=..&file=SHA256&shop=NAME, to pass on or bookmark.
  function viewHash(shop) {
    const p = new URLSearchParams();
    if (filter.text) p.set('find', filter.text);
    if (filter.group >= 0) p.set('group', groups[filter.group]);
    if (filter.state) p.set('state', filter.state);
    if (filter.file >= 0) p.set('file', files[filter.file].sha + (files[filter.file].kind === 'picture' ? ':' + files[filter.file].name : ''));
    if (shop) p.set('shop', shop.raw.n);
    const h = p.toString();
    return h ? '#' + h : location.pathname + location.search;
  }
  function showView(shop) {
    try { history.replaceState(null, '', viewHash(shop)); } catch (e) { /* a file: URL may refuse it */ }
  }
  function applyFilter(fromAddress) {
    grid.show(shops.filter(shopMatches));
    const n = grid.shown.length;
    shownLine.textContent = fill(W.shown, n, shops.length);
    for (const b of page.querySelectorAll('.card[data-state]')) b.setAttribute('aria-pressed', String(b.dataset.state === filter.state));
    for (const b of page.querySelectorAll('.card[data-file]')) b.setAttribute('aria-pressed', String(+b.dataset.file === filter.file));
    controls.state.value = filter.state;
    controls.file.value = String(filter.file);
    controls.group.value = String(filter.group);
    if (controls.text.value.trim().toLowerCase() !== filter.text) controls.text.value = filter.text;
    if (!fromAddress) showView(detail.open ? currentShop : null);
  }
  function pickState(st) {
    filter.state = filter.state === st ? '' : st;
    applyFilter();
  }

  // The page.
  function header() {
    const h = el('header');
    add(h, el('h1', null, W.title), el('span', 'when', fill(W.gathered, dateText(generatedMs))),
      el('span', 'when', counted('shops', shops.length) + ' · ' + counted('registers', registers)));
    return h;
  }

  // A count; those that filter the grid are buttons.
  function card(key, value, label, extra, onClick) {
    const b = el(onClick ? 'button' : 'div', 'card');
    if (onClick) {
      b.type = 'button';
      b.setAttribute('aria-pressed', 'false');
      b.addEventListener('click', onClick);
    }
    const v = el('b', null, grouped(value));
    v.dataset.count = key;
    const l = el('span');
    if (SYMBOL[key]) add(l, el('span', 'cell ' + key, SYMBOL[key]), document.createTextNode(' '));
    add(l, document.createTextNode(label));
    add(b, v, l);
    if (extra) add(b, el('div', 'dim', extra));
    return b;
  }

  function cards() {
    const c = el('div', 'cards');
    c.id = 'counts';
    add(c, card('registers', registers, W.allRegisters, counted('registersIn', shops.length)));
    if (newestApp) {
      const b = card('newest', newestApp.count, W.newest, fileLabel(newestApp) + ' · ' + dateText(newestApp.first, false),
        () => { filter.file = filter.file === newestApp.i ? -1 : newestApp.i; applyFilter(); });
      b.title = fileTitle(newestApp);
      b.dataset.file = newestApp.i;
      add(c, b, card('older', olderCount, W.older));
    }
    for (const st of ['m', 'f', 'u', 'n', 'x']) {
      const b = card(st, count[st], W[st], st === 'x' ? counted('registersIn', shopCount.x) : null, () => pickState(st));
      b.dataset.state = st;
      c.append(b);
    }
    const q = card('q', shopCount.q, shopCount.q === 1 && W.shopsUnknown1 ? W.shopsUnknown1 : W.shopsUnknown, null, () => pickState('q'));
    q.dataset.state = 'q';
    const d = card('drift', driftCount, W.drift, null, () => pickState('drift'));
    d.dataset.state = 'drift';
    add(c, q, d);
    return c;
  }

  function filesBox() {
    const box = el('section', 'box');
    box.id = 'files';
    add(box, el('h2', null, W.filesHeld));
    const t = el('table', 'files');
    const head = el('tr');
    add(head, el('th', null, W.kind), el('th', null, W.file), el('th', null, W.firstOut), el('th', 'num', W.regs), el('th'));
    add(t, head);
    const max = Math.max(1, ...files.map((f) => f.count));
    const listed = files.filter((f) => f.count > 0).sort((a, b) =>
      (a.kind === b.kind ? 0 : a.kind === 'app' ? -1 : 1) || (a.kind === 'picture' ? collator.compare(a.name, b.name) : 0) ||
      (b.first || 0) - (a.first || 0));
    for (const f of listed) {
      const tr = el('tr', 'pick');
      tr.dataset.file = f.i;
      const name = el('td', 'name');
      const n = el('span', null, f.name);
      n.title = fileTitle(f);
      add(name, n, el('span', 'mono dim', ' ' + shortSha(f.sha)));
      if (f === newestApp) add(name, el('span', 'tag', W.newestTag));
      const bar = el('span', 'bar');
      bar.style.width = Math.max(1, Math.round(100 * f.count / max)) + 'px';
      add(tr, el('td', null, W[f.kind]), name, el('td', null, dateText(f.first, false)), el('td', 'num', grouped(f.count)), add(el('td'), bar));
      tr.addEventListener('click', () => { filter.file = f.i; applyFilter(); document.getElementById('shops').scrollIntoView(); });
      add(t, tr);
    }
    add(box, t, el('p', 'note', W.filesNote));
    return box;
  }

  function shopButton(s) {
    const b = el('button', 'shop', s.name);
    b.type = 'button';
    b.addEventListener('click', () => openShop(s.i, true));
    return b;
  }

  function problemText(s) {
    const p = s.raw.p;
    if (!p) return '';
    return (W[p[0]] || shown(p[0])) + (p[1] ? ': ' + shown(p[1]) : '');
  }
  function notReachedText(s) {
    const seen = Date.parse(s.raw.s);
    return isFinite(seen) ? fill(W.notReachedSince, dateText(seen), spanText(generatedMs - seen)) : W.neverReached;
  }

  // Long lists stop here; the grid's filters find the rest.
  const LISTED = 100;
  function attentionBox() {
    const box = el('section', 'box');
    box.id = 'attention';
    add(box, el('h2', null, W.attention));
    const list = el('ul', 'plain scroll');
    const looked = shops.filter((s) => s.state).sort((a, b) => (a.state === b.state ? 0 : a.state === 'x' ? -1 : 1) ||
      (Date.parse(a.raw.s) || 0) - (Date.parse(b.raw.s) || 0) || collator.compare(a.name, b.name));
    for (const s of looked.slice(0, LISTED)) {
      const li = el('li');
      li.dataset.shop = s.name;
      li.dataset.state = s.state;
      add(li, el('span', 'cell ' + s.state, SYMBOL[s.state]), document.createTextNode(' '), shopButton(s), document.createTextNode(' '));
      if (s.state === 'x') add(li, el('span', 'since', notReachedText(s)), el('div', 'dim', problemText(s)));
      else add(li, el('span', 'reason', fill(W.unknownBecause, problemText(s))));
      add(list, li);
    }
    if (looked.length > LISTED) add(list, el('li', 'dim', fill(W.more, looked.length - LISTED)));
    if (!looked.length) add(list, el('li', 'dim', W.nothingToLook));
    add(box, list);
    return box;
  }

  function driftBox() {
    const box = el('section', 'box');
    box.id = 'drift';
    add(box, el('h2', null, W.driftTitle));
    const list = el('ul', 'plain scroll');
    const targeted = shops.filter((s) => s.drift);
    const differing = targeted.filter((s) => s.drift.unknown || s.drift.of.size);
    for (const s of differing.slice(0, LISTED)) {
      const d = s.drift;
      const li = el('li');
      li.dataset.shop = s.name;
      add(li, shopButton(s), document.createTextNode(' '));
      const t = el('span', 'dim', W[d.kind] + ' ');
      const n = el('span', null, d.target.name);
      n.title = fileTitle(d.target);
      add(t, n, el('span', 'mono', ' ' + shortSha(d.target.sha)));
      add(li, t, document.createTextNode(' — '));
      if (d.unknown) add(li, el('span', 'unknown', fill(W.unknownRegisters, s.state === 'x' ? W.neverReached : problemText(s))));
      if (d.send.length) add(li, el('span', 'send', fill(W.toSend, rangeText(d.send))));
      if (d.held.length) add(li, document.createTextNode(d.send.length ? '; ' : ''), el('span', 'held', fill(W.heldBack, rangeText(d.held))));
      if (s.state === 'x' && !d.unknown) add(li, document.createTextNode(' '), el('span', 'dim', fill(W.asLastSeen, dateText(Date.parse(s.raw.s)))));
      add(list, li);
    }
    if (differing.length > LISTED) add(list, el('li', 'dim', fill(W.more, differing.length - LISTED)));
    if (!targeted.length) add(list, el('li', 'dim', W.noTarget));
    else if (!list.children.length) add(list, el('li', 'dim', W.noDrift));
    add(box, list, el('p', 'note', W.driftNote));
    return box;
  }

  // Over time: per file, the registers holding it, as step lines.
  const PALETTE = ['#1565c0', '#2e7d32', '#c62828', '#6a1b9a', '#ef6c00', '#00838f', '#5d4037', '#ad1457'];
  const DASHES = ['', '7 3', '2 3', '9 3 2 3'];
  const SVG = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs, text) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text != null) e.textContent = shown(text);
    return e;
  }
  function chartBox() {
    const box = el('section', 'box wide');
    box.id = 'over-time';
    add(box, el('h2', null, W.overTime));
    const bar = el('div', 'filters');
    const what = el('select');
    what.setAttribute('aria-label', W.kind);
    what.append(Object.assign(el('option', null, W.app), { value: 'app' }));
    const pictureNames = [...new Set(files.filter((f) => f.kind === 'picture').map((f) => f.name))].sort(collator.compare);
    for (const p of pictureNames) {
      const o = el('option', null, W.picture + ': ' + p);
      o.value = 'picture\n' + p;
      what.append(o);
    }
    const range = el('select');
    range.setAttribute('aria-label', W.overTime);
    for (const [v, label] of [['since', W.since], ['30', W.days30], ['all', W.whole]]) {
      const o = el('option', null, label);
      o.value = v;
      range.append(o);
    }
    add(bar, what, range);
    const area = el('div');
    add(box, bar, area, el('p', 'note', W.chartNote));
    const draw = () => drawChart(area, what.value, range.value);
    what.addEventListener('change', draw);
    range.addEventListener('change', draw);
    draw();
    return box;
  }
  // Ticks on whole hours, days or months of the local clock, four to seven of them.
  function timeTicks(start, end) {
    const H = 3600000, DAY = 24 * H;
    const step = [H, 2 * H, 3 * H, 6 * H, 12 * H, DAY, 2 * DAY, 7 * DAY, 14 * DAY].find((s) => (end - start) / s <= 7);
    const out = [];
    const t = new Date(start);
    t.setHours(0, 0, 0, 0);
    if (!step) {
      // Months: the first of each, every one, three or six of them.
      const months = [1, 3, 6, 12].find((m) => (end - start) / (m * 30 * DAY) <= 7);
      t.setDate(1);
      while (t.getTime() < start || t.getMonth() % months) t.setMonth(t.getMonth() + 1);
      for (; t.getTime() <= end; t.setMonth(t.getMonth() + months)) out.push([t.getTime(), dateText(t.getTime(), false).slice(0, 7)]);
      return out;
    }
    for (let ms = t.getTime(); ms <= end; ms = step < DAY ? ms + step : new Date(ms).setDate(new Date(ms).getDate() + step / DAY)) {
      if (ms >= start) out.push([ms, step < DAY ? dateText(ms) : dateText(ms, false)]);
    }
    return out;
  }
  function drawChart(area, what, range) {
    area.textContent = '';
    const wanted = what === 'app' ? (f) => f.kind === 'app' : (f) => f.kind === 'picture' && f.name === what.slice(8);
    const moves = D.moves.filter((m) => wanted(files[m[2]]));
    if (!moves.length) { add(area, el('p', 'dim', W.noChanges)); return; }
    // Counts after each minute with a move, per file.
    const held = new Map(), series = new Map();
    let i = 0;
    while (i < moves.length) {
      const t = moves[i][0];
      for (; i < moves.length && moves[i][0] === t; i++) {
        const [, from, to, n] = moves[i];
        if (from >= 0) held.set(from, (held.get(from) || 0) - n);
        held.set(to, (held.get(to) || 0) + n);
      }
      const ms = minuteMs(t);
      for (const [f, n] of held) {
        if (!series.has(f)) series.set(f, []);
        const pts = series.get(f);
        if (!pts.length || pts[pts.length - 1][1] !== n) pts.push([ms, n]);
      }
    }
    const end = isFinite(generatedMs) ? generatedMs : minuteMs(moves[moves.length - 1][0]);
    const firstMs = minuteMs(moves[0][0]);
    let start = firstMs;
    if (range === '30') start = end - 30 * 86400000;
    else if (range === 'since') {
      const newest = [...series.keys()].map((f) => files[f]).reduce((a, f) => (!a || f.first > a.first ? f : a), null);
      const from = newest && isFinite(newest.first) ? newest.first : firstMs;
      start = from - Math.max(3600000, (end - from) * 0.08);
    }
    if (!(end > start)) start = end - 3600000;
    const valueAt = (pts, ms) => { let v = 0; for (const p of pts) { if (p[0] > ms) break; v = p[1]; } return v; };
    let max = 1;
    for (const pts of series.values()) {
      max = Math.max(max, valueAt(pts, start));
      for (const p of pts) if (p[0] >= start) max = Math.max(max, p[1]);
    }
    const Wd = 900, Ht = 230, L = 56, R = 12, T = 10, B = 26;
    const x = (ms) => L + (Wd - L - R) * (ms - start) / (end - start);
    const y = (v) => T + (Ht - T - B) * (1 - v / max);
    const chart = svg('svg', { class: 'chart', viewBox: '0 0 ' + Wd + ' ' + Ht, role: 'img' });
    chart.setAttribute('aria-label', W.overTime);
    for (const v of [0, Math.round(max / 2), max]) {
      chart.append(svg('line', { class: 'grid', x1: L, x2: Wd - R, y1: y(v), y2: y(v) }));
      chart.append(svg('text', { x: L - 6, y: y(v) + 4, 'text-anchor': 'end' }, grouped(v)));
    }
    for (const [ms, label] of timeTicks(start, end)) {
      chart.append(svg('line', { class: 'grid', x1: x(ms), x2: x(ms), y1: T, y2: y(0) }));
      chart.append(svg('text', { x: x(ms), y: Ht - 8, 'text-anchor': 'middle' }, label));
    }
    chart.append(svg('line', { class: 'axis', x1: L, x2: Wd - R, y1: y(0), y2: y(0) }));
    const keys = el('div', 'chart-keys');
    const order = [...series.keys()].sort((a, b) => (files[b].first || 0) - (files[a].first || 0));
    order.forEach((f, k) => {
      const pts = series.get(f);
      let d = 'M' + x(start).toFixed(1) + ' ' + y(valueAt(pts, start)).toFixed(1);
      for (const [ms, v] of pts) if (ms > start) d += 'H' + x(ms).toFixed(1) + 'V' + y(v).toFixed(1);
      d += 'H' + x(end).toFixed(1);
      const style = { d, fill: 'none', stroke: PALETTE[k % PALETTE.length], 'stroke-width': 2 };
      if (DASHES[k % DASHES.length]) style['stroke-dasharray'] = DASHES[k % DASHES.length];
      chart.append(svg('path', style));
      const sw = svg('svg', { width: 28, height: 10 });
      const line = { x1: 0, x2: 28, y1: 5, y2: 5, stroke: style.stroke, 'stroke-width': 2 };
      if (style['stroke-dasharray']) line['stroke-dasharray'] = style['stroke-dasharray'];
      sw.append(svg('line', line));
      const key = el('span');
      key.title = fileTitle(files[f]);
      add(key, sw, document.createTextNode(' ' + fileLabel(files[f]) + ' · ' + dateText(files[f].first, false) + ' · ' +
        fill(W.registers, grouped(valueAt(pts, end)))));
      keys.append(key);
    });
    add(area, chart, keys);
  }

  function describe(s, j) {
    const parts = [s.name + ', ' + fill(W.registerN, s.nums[j]) + ': ' + W[stateOf(s, j)]];
    if (s.state === 'x') parts.push(fill(W.asLastSeen, dateText(Date.parse(s.raw.s))) + ' ' + W[s.cells[j]]);
    if (s.held[j] >= 0) parts.push(W.app + ' ' + fileLabel(files[s.held[j]]));
    for (const f of pictureSets[s.sets[j]]) parts.push(W.picture + ' ' + fileLabel(files[f]));
    return parts.join('\n');
  }

  function legend() {
    const l = el('div', 'legend');
    l.id = 'legend';
    for (const st of ORDER) {
      const item = el('span');
      item.title = W[st + 'Help'];
      add(item, el('span', 'cell ' + st, SYMBOL[st]), document.createTextNode(' ' + W[st]));
      l.append(item);
    }
    return l;
  }

  function shopsBox() {
    const box = el('section', 'box wide');
    box.id = 'shops';
    add(box, el('h2', null, W.shopsTitle));
    const bar = el('div', 'filters');
    const text = el('input');
    text.type = 'search';
    text.placeholder = W.findPlaceholder;
    text.setAttribute('aria-label', W.findShop);
    text.addEventListener('input', () => { filter.text = text.value.trim().toLowerCase(); applyFilter(); });
    const group = el('select');
    group.setAttribute('aria-label', W.group);
    group.append(Object.assign(el('option', null, W.group + ': ' + W.all), { value: '-1' }));
    groups.map((g, i) => [shown(g), i]).sort((a, b) => collator.compare(a[0], b[0]))
      .forEach(([g, i]) => group.append(Object.assign(el('option', null, g), { value: String(i) })));
    group.addEventListener('change', () => { filter.group = +group.value; applyFilter(); });
    const state = el('select');
    state.setAttribute('aria-label', W.state);
    state.append(Object.assign(el('option', null, W.state + ': ' + W.all), { value: '' }));
    for (const st of ORDER) state.append(Object.assign(el('option', null, SYMBOL[st] + ' ' + W[st]), { value: st }));
    state.append(Object.assign(el('option', null, W.driftShort), { value: 'drift' }));
    state.addEventListener('change', () => { filter.state = state.value; applyFilter(); });
    const file = el('select');
    file.setAttribute('aria-label', W.file);
    file.append(Object.assign(el('option', null, W.file + ': ' + W.all), { value: '-1' }));
    for (const f of files.filter((f) => f.count > 0)) {
      file.append(Object.assign(el('option', null, W[f.kind] + ': ' + fileLabel(f) + ' · ' + dateText(f.first, false)), { value: String(f.i) }));
    }
    file.addEventListener('change', () => { filter.file = +file.value; applyFilter(); });
    controls.state = state;
    controls.file = file;
    controls.group = group;
    controls.text = text;
    shownLine = el('span', 'shown');
    add(bar, text, group, state, file, shownLine);
    add(box, bar, legend(), grid.el);
    return box;
  }

  // The grid draws only the rows in view, and those about them: every row of
  // a large chain in the page at once (32,000 cells) would take longer to lay
  // out than the rest of the page takes to draw.
  const ROW = 22;
  const grid = (() => {
    const g = el('div', 'grid');
    g.id = 'grid';
    g.setAttribute('role', 'list');
    const columns = Math.min(32, Math.max(1, ...shops.map((s) => (s.size ? s.nums[s.size - 1] : 0))));
    const head = el('div', 'gr head');
    add(head, el('span', 'nm', W.findShop), el('span', 'ss', W.state));
    const hc = el('span', 'cs');
    for (let n = 1; n <= columns; n++) hc.append(el('span', 'cell', String(n)));
    head.append(hc);
    const body = el('div', 'gbody');
    add(g, head, body);
    const proto = {};
    for (const st of ORDER) proto[st] = el('span', 'cell ' + st, SYMBOL[st]);
    proto.e = el('span', 'cell e');
    const cellsOf = new WeakMap();
    let built = new Map();
    const state = { el: g, shown: [] };

    function row(s) {
      const r = el('div', 'gr');
      r.setAttribute('role', 'listitem');
      r.dataset.shop = s.name;
      r.dataset.i = s.i;
      const nm = el('span', 'nm');
      nm.append(shopButton(s));
      nm.title = s.name;
      const tally = {};
      for (const c of s.cells) tally[c] = (tally[c] || 0) + 1;
      let ss = s.state === 'x' && s.raw.s ? fill(W.sinceShort, dateText(Date.parse(s.raw.s))) : s.state ? W[s.state]
        : ORDER.filter((st) => tally[st]).map((st) => SYMBOL[st] + tally[st]).join(' ');
      const cs = el('span', 'cs');
      if (!s.size) {
        add(cs, proto[s.state || 'n'].cloneNode(true),
          el('span', 'wide', '\u00a0' + (s.state === 'x' ? notReachedText(s) : s.state === 'q' ? problemText(s) : W.noRegisters)));
      } else {
        if (s.state === 'q') ss = problemText(s);
        const cells = [];
        const dim = !!filter.state || filter.file >= 0;
        let col = 1;
        for (let j = 0; j < s.size; j++) {
          for (; col < s.nums[j] && col <= 32; col++) cs.append(proto.e.cloneNode(true));
          const c = proto[stateOf(s, j)].cloneNode(true);
          if (dim && !cellMatches(s, j)) c.classList.add('dim');
          cells.push(c);
          cs.append(c);
          col = s.nums[j] + 1;
        }
        cellsOf.set(r, cells);
      }
      add(r, nm, el('span', 'ss', ss), cs);
      return r;
    }

    let drawn = [-1, -1];
    // The first drawing asks nothing of the layout (the page is still being built).
    let laidOut = false;
    function draw(force) {
      const top = laidOut ? Math.max(0, g.scrollTop - ROW) : 0;
      const height = laidOut ? g.clientHeight : window.innerHeight;
      laidOut = true;
      const first = Math.max(0, Math.floor(top / ROW) - 10);
      const last = Math.min(state.shown.length, Math.ceil((top + height) / ROW) + 10);
      if (!force && first === drawn[0] && last === drawn[1]) return;
      drawn = [first, last];
      const keep = new Map();
      const frag = document.createDocumentFragment();
      for (let k = first; k < last; k++) {
        const s = state.shown[k];
        const r = built.get(s.i) || row(s);
        r.style.top = k * ROW + 'px';
        keep.set(s.i, r);
        frag.append(r);
      }
      body.replaceChildren(frag);
      built = keep;
    }
    state.show = (list) => {
      state.shown = list;
      body.style.height = list.length * ROW + 'px';
      built = new Map();
      draw(true);
    };
    let pending = false;
    g.addEventListener('scroll', () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; draw(false); });
    }, { passive: true });
    window.addEventListener('resize', () => draw(false));
    // Titles are made when pointed at, for the same reason.
    g.addEventListener('mouseover', (e) => {
      const c = e.target;
      if (!c.classList || !c.classList.contains('cell') || c.title) return;
      const r = c.closest('.gr');
      if (!r || r.dataset.i == null) return;
      const s = shops[+r.dataset.i];
      const j = (cellsOf.get(r) || []).indexOf(c);
      c.title = j >= 0 ? describe(s, j) : s.name;
    });
    return state;
  })();

  // A shop's detail, in a dialog (Escape closes it); #shop=NAME opens it.
  // What a register holds of one kind: its state, then each file with when and by whom.
  function heldCell(state, holds) {
    const td = el('td', 'held');
    const sym = el('span', 'cell ' + state, SYMBOL[state]);
    sym.title = W[state];
    td.append(sym);
    if (!holds.length) add(td, document.createTextNode(' ' + W[state]));
    holds.forEach((h, j) => {
      const f = files[h[0]];
      const line = el('div');
      const n = el('span', null, f.name);
      n.title = fileTitle(f);
      add(line, n, el('span', 'mono dim', ' ' + shortSha(f.sha)),
        el('span', 'dim', ' · ' + dateText(heldMs(h)) + (h[2] ? ' · ' + whoText(h[2]) : '')));
      if (j === 0) line.prepend(sym);
      td.append(line);
    });
    return td;
  }
  function attemptText(last) {
    if (!last) return '';
    const [f, result, reason, t, w, fw, fpid] = last;
    let text = (word(result) || '—') + (reason >= 0 ? ' (' + word(reason) + ')' : '') + ', ' + fileLabel(files[f]);
    if (t != null) text += ', ' + dateText(minuteMs(t));
    if (w >= 0) text += ', ' + whoText(w);
    if (fw >= 0 && fw !== w) text += '; ' + fill(W.leftBy, whoText(fw) + (fpid ? ', ' + fill(W.pid, fpid) : ''));
    else if (fpid) text += ', ' + fill(W.pid, fpid);
    return text;
  }
  // Each register's files with their times, and the records' last lines, are
  // read only when a shop's detail is first opened.
  function kindOf(r, kind) { return kind === 'app' ? { s: r[1], holds: r[2], last: r[3] } : { s: r[4], holds: r[5], last: r[6] }; }
  let details = null;
  // Per register: [number, app state, app holds, app last, picture state,
  // picture holds, picture last], a hold being [file, minutes after the
  // file's ref, who].
  function detailOf(s) {
    if (!details) details = JSON.parse(document.getElementById('qaldren-detail').textContent);
    const hold = (f, when) => (Array.isArray(when) ? [f, when[0], when[1]] : [f, when]);
    return (details[s.k] || []).map((d, j) => [
      s.nums[j], s.app[j], s.held[j] >= 0 ? [hold(s.held[j], d[0])] : [], d[2] || 0,
      s.pic[j], pictureSets[s.sets[j]].map((f, k) => hold(f, d[1][k])), d[3] || 0]);
  }
  let tails = null;
  function tailOf(s) {
    if (!tails) tails = JSON.parse(document.getElementById('qaldren-tails').textContent);
    return tails[s.k] || [];
  }
  function openShop(i, byUser) {
    const s = shops[i];
    if (!s) return;
    detail.textContent = '';
    const close = el('button', 'close', W.close);
    close.type = 'button';
    close.addEventListener('click', () => detail.close());
    add(detail, close, el('h2', null, s.name));
    const dl = el('dl');
    const row = (k, v, cls) => { if (v !== '' && v != null) add(dl, el('dt', null, k), el('dd', cls, v)); };
    row(W.groups, s.groups.map((g) => shown(groups[g])).join(', '));
    if (s.state) row(W.state, s.state === 'x' ? notReachedText(s) : W.q, s.state === 'x' ? 'since' : null);
    row(W.gatheredAt, s.raw.r ? dateText(generatedMs) : '');
    row(W.lastSeen, s.raw.s ? dateText(Date.parse(s.raw.s)) : W.neverReached);
    row(W.version, shown(s.raw.v));
    row(W.record, shown(s.raw.rec), 'mono');
    row(W.problem, problemText(s), 'problem');
    if (s.drift) {
      row(W.target, W[s.drift.kind] + ' ' + fileLabel(s.drift.target));
      if (s.drift.send.length) row(W.driftShort, fill(W.toSend, rangeText(s.drift.send)));
      if (s.drift.held.length) row(W.driftShort, fill(W.heldBack, rangeText(s.drift.held)));
    }
    add(detail, dl);
    const regs = detailOf(s);
    if (regs.length) {
      const t = el('table', 'regs');
      const head = el('tr');
      for (const h of [W.register, W.appHead, W.pictures, W.lastTry]) head.append(el('th', null, h));
      t.append(head);
      regs.forEach((r, j) => {
        const tr = el('tr');
        tr.dataset.register = r[0];
        tr.dataset.state = stateOf(s, j);
        const app = kindOf(r, 'app'), pic = kindOf(r, 'picture');
        const pics = [...pic.holds].sort((a, b) => collator.compare(files[a[0]].name, files[b[0]].name));
        const last = [];
        for (const [kind, k] of [['app', app], ['picture', pic]]) {
          if (k.s !== 'c' && k.s !== 'n') last.push(W[kind] + ', ' + W[k.s] + ': ' + attemptText(k.last));
        }
        add(tr, el('td', 'num', String(r[0])), heldCell(app.s, app.holds.slice(0, 1)), heldCell(pic.s, pics),
          el('td', 'last', last.join('\n')));
        t.append(tr);
      });
      add(detail, t);
    } else {
      add(detail, el('p', 'dim', W.noRegisters));
    }
    const lines = tailOf(s);
    if (lines.length) {
      add(detail, el('h3', null, s.state === 'x' ? fill(W.tailAsOf, dateText(Date.parse(s.raw.s))) : W.tail));
      const tail = el('div', 'tail mono');
      for (const line of lines) tail.append(el('div', null, line));
      add(detail, tail, el('p', 'note', W.tailNote));
    }
    if (!detail.open) {
      try { detail.showModal(); } catch (e) { detail.setAttribute('open', ''); }
    }
    currentShop = s;
    if (byUser) showView(s);
    close.focus();
  }
  let currentShop = null;
  detail.addEventListener('close', () => { currentShop = null; showView(null); });
  function openFromHash() {
    const p = new URLSearchParams(location.hash.slice(1));
    filter.text = (p.get('find') || '').trim().toLowerCase();
    filter.group = groups.indexOf(p.get('group'));
    filter.state = ORDER.includes(p.get('state')) || p.get('state') === 'drift' ? p.get('state') : '';
    const f = (p.get('file') || '').split(':');
    filter.file = files.findIndex((x) => x.count > 0 && x.sha === f[0] && (f.length < 2 || x.name === f.slice(1).join(':')));
    applyFilter(true);
    const s = p.has('shop') && shops.find((x) => x.raw.n === p.get('shop'));
    if (s) openShop(s.i, false);
    else if (detail.open) detail.close();
  }
  window.addEventListener('hashchange', openFromHash);

  document.title = W.title;
  const top = el('div', 'row');
  add(top, attentionBox(), filesBox());
  add(page, header(), cards(), top);
  performance.mark('qaldren-top');
  const shopsRow = add(el('div', 'row'), shopsBox());
  performance.mark('qaldren-grid');
  add(page, shopsRow, add(el('div', 'row'), driftBox()));
  performance.mark('qaldren-drift');
  add(page, add(el('div', 'row'), chartBox()));
  performance.mark('qaldren-chart');
  openFromHash();
  // For the bench and the tests: when the first render was in the DOM and laid out, and when drawn.
  performance.mark('qaldren-built');
  void document.body.offsetHeight;
  performance.mark('qaldren-laid-out');
  document.documentElement.dataset.renderMs = performance.now().toFixed(1);
  requestAnimationFrame(() => setTimeout(() => { document.documentElement.dataset.drawnMs = performance.now().toFixed(1); }, 0));
})();
{% endraw %}
