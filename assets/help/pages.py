#!/usr/bin/env python3
# Writes the bodies of the seventeen help pages (infoPage1.svg.part .. infoPage17.svg.part, beside
# this file) from the texts below: wraps each paragraph by the real widths of DejaVu Sans, lays out
# the small example cards, and checks that every page fits. The build puts each body into the page
# frame of ../templates/helpPage.svg.in. Run it after changing a text:  python3 assets/help/pages.py
# Needs only Python 3 and the DejaVu fonts (fonts-dejavu-core).
import os
import struct
import sys

# The pages: a title and blocks. "p": a paragraph with a bullet (*words* are emphasised); "t": a
# closing line, centred; "cards": a row of groups of example cards (caption, cards, a tick or cross
# after the group), a card written as rank and suit letter, "@" for a raised card, "back" for a
# face-down one; "table": rows of cells.
PAGES = [
 ("Welcome to Vesk Rummy", [
  ("p", "Vesk Rummy is rummy for two, with knocking: play the *CPU*, or play *live* against another player."),
  ("p", "Each player holds *ten cards*. On your turn you *draw* one card and *throw* one card."),
  ("p", "Gather your cards into *melds* (sets and runs) and keep your *deadwood*, the cards in no meld, low."),
  ("cards", [("a run", ["5H", "6H", "7H"], None), ("a set", ["QS", "QD", "QC"], None), ("deadwood", ["2C", "9D"], None)]),
  ("p", "When your deadwood is low enough, *knock* to end the hand: with *less* deadwood than the other player you score, otherwise they do. The first total of *100* wins the game."),
  ("p", "Turn the pages with the arrows at the top; the house button leads back to the menu."),
 ]),
 ("The cards", [
  ("p", "Vesk Rummy uses one deck of *52 cards*: spades, diamonds, clubs and hearts, each from ace to king. Spades and clubs are black, diamonds and hearts red."),
  ("p", "The ace is always *low*: it comes before the two, never after the king."),
  ("p", "Each card has a *value*, which counts when the card is deadwood:"),
  ("cards", [("1 point", ["AS"], None), ("7 points", ["7D"], None), ("10 points", ["10C"], None), ("10 points each", ["JH", "QS", "KD"], None)]),
  ("p", "Ace: *1*. Two to ten: their *number*. Jack, queen and king: *10* each."),
 ]),
 ("The deal", [
  ("p", "The deck is *shuffled three times*, then the dealer gives *ten cards* to each player, one at a time, the other player first."),
  ("p", "31 cards are left face down as the *stock*, the pile on the left. One card is turned face up as the start of the *discard pile* on the right."),
  ("cards", [("stock", ["back"], None), ("discard pile", ["8C"], None)]),
  ("p", "The player who did not deal has the *first turn*. Against the CPU the first dealer is drawn at random; in a live game the player who was waiting deals first."),
  ("p", "After a scored hand, the player who scored plays first in the next hand, and the other player deals."),
 ]),
 ("Drawing a card", [
  ("p", "Your turn begins with a *draw*. The line above the piles tells you: \u201cDraw a card from a pile (tap stock or discard)\u201d."),
  ("p", "Tap the *stock* to take its top card unseen, or tap the *discard pile* to take the face-up card on top."),
  ("cards", [("tap the stock\u2026", ["back"], None), ("\u2026or the discard pile", ["JD"], None)]),
  ("p", "The card joins your hand, and your hand is *sorted for you*: runs first, then sets, then your deadwood, the highest on the right."),
  ("p", "Take the discard pile's card when it fits your melds. You cannot throw it back on the same turn."),
 ]),
 ("Throwing with two taps", [
  ("p", "After your draw you hold *eleven cards*, and you throw one of them onto the discard pile."),
  ("p", "*Tap a card once*: it rises out of your hand. *Tap the raised card again*: it is thrown."),
  ("cards", [("one tap: it rises", ["3S", "KH@", "9C"], None), ("a second tap: thrown", ["KH"], None)]),
  ("p", "Changed your mind? Tap another card and that one rises instead. Only one card is raised at a time."),
  ("p", "The card you have just taken from the discard pile cannot be raised on this turn."),
  ("p", "Then it is your opponent's turn."),
 ]),
 ("Melds: sets and runs", [
  ("p", "A *set* is three or four cards of the same rank."),
  ("p", "A *run* is three or more cards of one suit, in sequence."),
  ("cards", [("a set", ["9S", "9D", "9C"], None), ("a run", ["4H", "5H", "6H", "7H"], None)]),
  ("p", "The ace is only low: *A 2 3* is a run, *Q K A* is not."),
  ("cards", [("a run", ["AC", "2C", "3C"], "yes"), ("no run", ["QD", "KD", "AD"], "no")]),
  ("p", "A card counts in *one meld only*. The game arranges your hand for you, in the way that leaves the fewest deadwood points."),
 ]),
 ("Deadwood", [
  ("p", "Every card that is in no meld is *deadwood*. Your *deadwood count* is the sum of their values: ace 1, two to ten their number, jack, queen and king 10."),
  ("cards", [("run", ["3S", "4S", "5S"], None), ("set", ["8D", "8C", "8H"], None), ("deadwood: 2 + 6 + 10 + 10 = 28", ["2D", "6C", "JS", "KH"], None)]),
  ("p", "This hand has a deadwood count of *28*. The deadwood cards stand on the right, the highest last."),
  ("p", "Keep your deadwood low: it decides whether you may *knock*, and at the end of a hand it counts against you."),
  ("p", "Your count is shown beside your hand when the hand is scored."),
 ]),
 ("Knocking", [
  ("p", "After your draw the *KNOCK* button appears when your eleven cards allow it: your deadwood, *leaving out your highest deadwood card*, must be *10 or less*."),
  ("cards", [("melds", ["4C", "5C", "6C", "7C", "JS", "JD", "JH"], None), ("deadwood", ["AH", "2S", "5D", "KH"], None)]),
  ("p", "Here the deadwood is 1 + 2 + 5 + 10 = 18; without the king it is *8*, so you may knock."),
  ("p", "Tap *KNOCK* to end the hand. Your highest deadwood card is thrown *face down* (or the next highest, if the highest is the card you just took from the discard pile) and you keep ten cards."),
  ("p", "Knock with care: if your opponent's deadwood is as low as yours, or lower, you are *undercut*."),
 ]),
 ("Going Vesk", [
  ("p", "When your draw leaves your eleven cards with *no deadwood*, or with *only one* deadwood card, you *go Vesk*."),
  ("cards", [("ten cards in melds", ["3S", "4S", "5S", "9S", "9D", "9C", "10H", "JH", "QH", "KH"], None), ("one deadwood card", ["AD"], None)]),
  ("p", "Going Vesk happens *by itself, at once*: there is nothing to tap. The one deadwood card (or, with none, a card that its meld can spare) is thrown face down and the hand ends."),
  ("p", "Going Vesk scores a *bonus of 20* on top of your opponent's deadwood, and your opponent *cannot lay off* cards on your melds."),
  ("p", "Only an opponent whose cards are all in melds too can undercut a Vesk: for 10 points."),
 ]),
 ("The showdown and lay-offs", [
  ("p", "When a hand is knocked, both hands are laid out *face up* by their melds, the knocker's first."),
  ("p", "Then the defender *lays off*: each deadwood card that fits one of the knocker's melds goes beside it and *no longer counts*."),
  ("p", "A card fits a *set* of its rank, or a *run* of its suit when it is the next card at either end. A card laid off onto a run takes the card next to it in the same suit along:"),
  ("cards", [("knocker's run", ["4S", "5S", "6S"], None), ("laid off: 7 + 8 = 15", ["7S", "8S"], None)]),
  ("p", "Lay-offs happen by themselves. The knocker never lays off, and nothing is laid off when the knocker has gone Vesk."),
 ]),
 ("Scoring a hand", [
  ("p", "The two deadwood counts are compared after the lay-offs."),
  ("p", "The knocker has *less*: the knocker scores the *difference*. Knocking with 3 against 12 scores *9*."),
  ("p", "The knocker *went Vesk*: the difference *plus 20*. A Vesk against 25 deadwood scores *45*."),
  ("p", "The defender has *as little or less*: that is an *undercut*, and the defender scores the difference *plus 10*. Knocking with 8 against 8 gives the defender *10*."),
  ("p", "The score board shows the points of every hand, oldest first, and each player's *total*: \u201cHand Points: 9\u201d, \u201c[ Total: 9 ]\u201d."),
  ("p", "The player who scored plays first in the next hand."),
 ]),
 ("The game to 100", [
  ("p", "Hands follow one another: after a result a countdown runs from *30 seconds* (\u201cNext hand in 30 seconds\u201d); when it has reached 0, the next hand starts."),
  ("p", "The first player whose total reaches *100* or more *wins the game*."),
  ("p", "A *void hand*: when a throw leaves *two cards or fewer* in the stock, the hand ends with no showdown and no points, and the same dealer deals again."),
  ("p", "Against the CPU the final result stays on the table; the house button takes you back. A live game returns to the menu by itself, 30 seconds after its end."),
  ("p", "You may leave a game against the CPU with the house button on your turn: the *turning arrow* on the main menu carries on where you left off."),
 ]),
 ("The turn timer", [
  ("p", "You have *30 seconds* for each part of your turn: 30 to draw, then 30 to throw. The countdown at the top right shows the seconds left."),
  ("p", "When time runs out, the game moves for you: it *draws the top card of the stock*, or it *throws your highest deadwood card* (never the card you took from the discard pile)."),
  ("p", "The timer *never knocks* for you and never takes the discard pile: knocking is always your choice."),
  ("p", "A card you raised stays raised; on your next throw one tap on it throws it."),
  ("p", "The CPU is quicker: it draws *2 seconds* into its turn, then throws or knocks a second later. It takes the discard pile's card only when it helps its melds, and it knocks as soon as it may."),
 ]),
 ("Live games", [
  ("p", "Tap the *star* on the main menu, then *Free Game* or a game with a stake. The waiting room looks for a player who is waiting for the same kind of game; if there is none, you wait for one."),
  ("p", "When two players meet, the one who was waiting deals the first hand. At the table your opponent's name is their account code."),
  ("p", "Each move travels through the game's online store: your opponent's moves arrive within a few seconds, with a *bell*."),
  ("p", "A player who is found but does not take up the game within about *two and a half minutes* loses it. An opponent who stops playing for about *a minute and a half* loses too: \u201cOpponent Declined, you Win, CONGRATULATIONS!!!\u201d"),
  ("p", "If your device cannot reach the store for that long, the game ends and your opponent wins. The house button is hidden during a live game."),
 ]),
 ("Stakes and prizes", [
  ("p", "A live game is *free*, or has a *stake* of $5, $15, $45 or $100."),
  ("p", "A stake game starts only when your *balance covers the stake*; otherwise you are taken to *Settings*, where you can add funds."),
  ("p", "Both players' stakes are taken when the game is set up. The winner receives *1.8 times the stake*; the house keeps the rest."),
  ("table", [("Stake", "$5", "$15", "$45", "$100"), ("Prize", "$9", "$27", "$81", "$180")]),
  ("p", "A game won because the opponent did not take it up, or stopped playing, pays the prize too."),
  ("p", "Free games never touch your balance. Games against the CPU are always free."),
 ]),
 ("Your account", [
  ("p", "Your *account code*, twelve digits, is on the *Settings* screen. It is your account: keep it safe."),
  ("p", "Your *balance* is worked out afresh from your account's payments each time it is shown. Money is in whole US dollars."),
  ("p", "A stake is taken from your balance when a live game is set up, and a prize is added when you win one."),
  ("p", "*Add Funds*: tap *$10*, *$50* or *$100* and pay with *PayPal*. Your balance grows once PayPal has confirmed the payment; meanwhile \u201cPlease wait\u201d covers the screen."),
  ("p", "*Withdraw*: from a balance of *$100* up, *Withdraw Balance* appears. It withdraws your *whole balance*, with a service fee of *$1*. Please allow up to *7 days* to receive it through PayPal."),
 ]),
 ("Statistics, leaderboards, settings", [
  ("p", "*Statistics* (the *bar chart* on the main menu): for each kind of game (CPU, Free, $5, $15, $45, $100) the games you started, the games you won and the share you won."),
  ("p", "*Leaderboards*: with Game Center or Google Play Games, each win sends your number of wins for that kind of game and unlocks its achievement. The *trophy* on the main menu shows them."),
  ("p", "*Settings* (the *gear*): tap the *tick* to turn the sound off (a cross shows); tap the *cross* to turn it on again. Your choice is kept when you leave the screen."),
  ("p", "Against the CPU, tap a plate to change it: *CPU Level* Easy, Normal or Hard; *Turn Clock* Relaxed (no clock for you) or 30 s; *Animations* Fast (and a tap brings the next hand). *Card Colours*: four shows diamonds blue, clubs green. Live games keep the clock."),
  ("t", "Good luck at the table!"),
 ]),
]


# Advance widths from a TrueType font's cmap and hmtx tables, to wrap the text as it will be drawn.
class Font:
    def __init__(self, path):
        d = open(path,'rb').read()
        self.d = d
        n = struct.unpack('>H', d[4:6])[0]
        self.t = {}
        for i in range(n):
            tag, cs, off, ln = struct.unpack('>4sIII', d[12+16*i:28+16*i])
            self.t[tag.decode()] = (off, ln)
        head = self.t['head'][0]
        self.upm = struct.unpack('>H', d[head+18:head+20])[0]
        hhea = self.t['hhea'][0]
        self.nh = struct.unpack('>H', d[hhea+34:hhea+36])[0]
        hm = self.t['hmtx'][0]
        self.adv = [struct.unpack('>H', d[hm+4*i:hm+4*i+2])[0] for i in range(self.nh)]
        self.cmap = {}
        cm = self.t['cmap'][0]
        nt = struct.unpack('>H', d[cm+2:cm+4])[0]
        for i in range(nt):
            pid, eid, off = struct.unpack('>HHI', d[cm+4+8*i:cm+12+8*i])
            if pid == 3 and eid == 1:
                self._fmt4(cm+off)
    def _fmt4(self, o):
        d = self.d
        segx2 = struct.unpack('>H', d[o+6:o+8])[0]; seg = segx2//2
        ends = struct.unpack('>%dH'%seg, d[o+14:o+14+segx2])
        starts = struct.unpack('>%dH'%seg, d[o+16+segx2:o+16+2*segx2])
        deltas = struct.unpack('>%dh'%seg, d[o+16+2*segx2:o+16+3*segx2])
        ro = o+16+3*segx2
        rangeo = struct.unpack('>%dH'%seg, d[ro:ro+segx2])
        for s in range(seg):
            for c in range(starts[s], ends[s]+1):
                if c == 0xFFFF: continue
                if rangeo[s] == 0:
                    g = (c + deltas[s]) & 0xFFFF
                else:
                    addr = ro + 2*s + rangeo[s] + 2*(c-starts[s])
                    g = struct.unpack('>H', d[addr:addr+2])[0]
                    if g: g = (g + deltas[s]) & 0xFFFF
                self.cmap[c] = g
    def width(self, text, size):
        w = 0
        for ch in text:
            g = self.cmap.get(ord(ch), 0)
            w += self.adv[min(g, self.nh-1)]
        return w * size / self.upm

REG = Font('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')
BOLD = Font('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf')
SIZE = 40; LINE = 54; PARA = 16
X_BULLET = 110; X_TEXT = 150; RIGHT = 1490
CARD_W, CARD_H = 100, 140

def esc(s): return s.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')

def tokens(text):
    # Words as lists of (text, emphasised) pieces: "*KNOCK*," is one word of two pieces.
    res = []
    parts = text.split('*')
    for i, part in enumerate(parts):
        em = (i % 2 == 1)
        words = part.split(' ')
        for j, w in enumerate(words):
            if w == '':
                continue
            if j == 0 and res and glue_prev(parts, i):
                res[-1].append((w, em))
            else:
                res.append([(w, em)])
    return res

def glue_prev(parts, i):
    # the part starts without a space: it sticks to the word before
    return i > 0 and not parts[i].startswith(' ') and not parts[i-1].endswith(' ') and parts[i-1] != ''

def wwidth(word):
    return sum((BOLD if em else REG).width(t, SIZE) for t, em in word)

SPACE = REG.width(' ', SIZE)

def wrap(text, width):
    lines = []; cur = []; cw = 0
    for w in tokens(text):
        ww = wwidth(w)
        if cur and cw + SPACE + ww > width:
            lines.append(cur); cur = [w]; cw = ww
        else:
            cw = cw + (SPACE if cur else 0) + ww; cur.append(w)
    if cur: lines.append(cur)
    return lines

def line_svg(words, x, y):
    # one <text>, emphasis in tspans; spaces kept with xml:space
    segs = []; first = True
    for w in words:
        if not first: segs.append((' ', False))
        first = False
        segs.extend(w)
    # merge runs of the same style
    merged = []
    for t, em in segs:
        if merged and merged[-1][1] == em: merged[-1][0] += t
        else: merged.append([t, em])
    inner = ''.join('<tspan class="em">%s</tspan>' % esc(t) if em else esc(t) for t, em in merged)
    return '  <text class="text" x="%d" y="%d" xml:space="preserve">%s</text>' % (x, y, inner)

SUITS = {'S': ('\u2660', 'black'), 'H': ('\u2665', 'red'), 'D': ('\u2666', 'red'), 'C': ('\u2663', 'black')}

def card_svg(code, x, y):
    if code == 'back':
        return ('  <g transform="translate(%d %d)" filter="url(#cardShadow)"><rect class="cardBack" x="0" y="0" width="%d" height="%d" rx="10"/>'
                '<rect x="12" y="12" width="76" height="116" rx="6" fill="none" stroke="#d6a93e" stroke-width="3"/></g>') % (x, y, CARD_W, CARD_H)
    lifted = code.endswith('@')
    if lifted: code = code[:-1]; y -= 30
    rank, suit = code[:-1], code[-1]
    sym, colour = SUITS[suit]
    rank = {'A': 'A', 'J': 'J', 'Q': 'Q', 'K': 'K'}.get(rank, rank)
    rx = 10; rs = 'rank'
    extra = ' textLength="50" lengthAdjust="spacingAndGlyphs"' if rank == '10' else ''
    return ('  <g transform="translate(%d %d)" filter="url(#cardShadow)"><rect class="cardFace" x="0" y="0" width="%d" height="%d" rx="10"/>'
            '<text class="rank %s" x="%d" y="44"%s>%s</text>'
            '<text class="pip %s" x="50" y="122" text-anchor="middle">%s</text></g>') % (x, y, CARD_W, CARD_H, colour, rx, extra, rank, colour, sym)

def cards_row(groups, y_top):
    GAP_CARD, GAP_GROUP = 10, 60
    cardw = [len(c) * CARD_W + (len(c) - 1) * GAP_CARD for _, c, _ in groups]
    widths = [max(w, REG.width(cap, 32) + 10) for (cap, _, _), w in zip(groups, cardw)]
    total = sum(widths) + GAP_GROUP * (len(groups) - 1) + sum(60 for g in groups[:-1] if g[2])
    if total > 1440:  # a long hand: cards overlap like a fan
        return cards_fan(groups, y_top)
    x = 800 - total / 2
    out = []
    for (cap, cards, mark), w, cw in zip(groups, widths, cardw):
        for i, c in enumerate(cards):
            out.append(card_svg(c, int(x + (w - cw) / 2 + i * (CARD_W + GAP_CARD)), y_top))
        if cap:
            out.append('  <text class="caption" x="%d" y="%d" text-anchor="middle">%s</text>' % (x + w / 2, y_top + CARD_H + 42, esc(cap)))
        if mark == 'yes':
            cx = x + (w + cw) / 2 + 34; cy = y_top + 70
            out.append('  <path class="yes" d="M%d %d L%d %d L%d %d"/>' % (cx - 22, cy, cx - 6, cy + 18, cx + 24, cy - 22))
        if mark == 'no':
            cx = x + (w + cw) / 2 + 34; cy = y_top + 70
            out.append('  <path class="no" d="M%d %d L%d %d M%d %d L%d %d"/>' % (cx - 18, cy - 18, cx + 18, cy + 18, cx + 18, cy - 18, cx - 18, cy + 18))
        x += w + GAP_GROUP + (60 if mark else 0)
    return out

def cards_fan(groups, y_top):
    STEP, GAP_GROUP = 78, 60
    widths = [(len(c) - 1) * STEP + CARD_W for _, c, _ in groups]
    total = sum(widths) + GAP_GROUP * (len(groups) - 1)
    x = 800 - total / 2
    out = []
    for (cap, cards, mark), w in zip(groups, widths):
        for i, c in enumerate(cards):
            out.append(card_svg(c, int(x + i * STEP), y_top))
        if cap:
            out.append('  <text class="caption" x="%d" y="%d" text-anchor="middle">%s</text>' % (x + w / 2, y_top + CARD_H + 42, esc(cap)))
        x += w + GAP_GROUP
    return out

def table_svg(rows, y):
    out = []; colw = 200; x0 = 800 - colw * len(rows[0]) / 2
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            cls = 'text em' if c == 0 or r == 0 else 'text'
            out.append('  <text class="%s" x="%d" y="%d" text-anchor="middle">%s</text>' % (cls, x0 + colw * (c + 0.5), y + r * 64, esc(cell)))
    out.append('  <rect x="%d" y="%d" width="%d" height="3" fill="#d6a93e" opacity="0.7"/>' % (x0 + 20, y + 18, colw * len(rows[0]) - 40))
    return out, len(rows) * 64

def page(title, blocks):
    tw = BOLD.width(title, 68)
    style = '' if tw <= 1320 else ' style="font-size:%dpx"' % int(68 * 1320 / tw)
    out = ['  <text class="title" x="800" y="128" text-anchor="middle"%s>%s</text>' % (style, esc(title))]
    y = 250
    for b in blocks:
        kind = b[0]
        if kind in ('p', 't'):
            x = X_TEXT if kind == 'p' else 800
            lines = wrap(b[1], RIGHT - X_TEXT)
            if kind == 'p':
                out.append('  <text class="bullet" x="%d" y="%d">\u2022</text>' % (X_BULLET, y))
                for i, l in enumerate(lines):
                    out.append(line_svg(l, X_TEXT, y + i * LINE))
            else:
                for i, l in enumerate(lines):
                    out.append(line_svg(l, 800, y + i * LINE).replace('<text class="text"', '<text class="text em" text-anchor="middle"'))
            y += len(lines) * LINE + PARA
        elif kind == 'cards':
            top = y - 26
            out.extend(cards_row(b[1], top))
            has_cap = any(g[0] for g in b[1])
            y = top + CARD_H + (62 if has_cap else 20) + 58
        elif kind == 'table':
            t, h = table_svg(b[1], y + 10)
            out.extend(t); y += h + 30
    return '\n'.join(out), y

if __name__ == '__main__':
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for n, (title, blocks) in enumerate(PAGES, 1):
        body, y = page(title, blocks)
        if y > 1180:
            sys.exit('page %d does not fit: shorten its text' % n)
        open(os.path.join(outdir, 'infoPage%d.svg.part' % n), 'w').write(body + '\n')
    assert len(PAGES) == 17, len(PAGES)
