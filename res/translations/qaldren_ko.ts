<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>RegisterTable</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation>%1 KiB</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1초</translation>
    </message>
    <message>
        <source>%1 B</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>%1 MiB</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>대기 중</translation>
    </message>
    <message>
        <source>connecting (try %1)</source>
        <translation>연결 중(%1번째 시도)</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>연결 중</translation>
    </message>
    <message>
        <source>waiting for the register to ask (try %1)</source>
        <translation>포스 응답 대기 중(%1번째 시도)</translation>
    </message>
    <message>
        <source>waiting for the register to ask</source>
        <translation>포스 응답 대기 중</translation>
    </message>
    <message>
        <source>sending %1%</source>
        <translation>전송 중 %1%</translation>
    </message>
    <message>
        <source>awaiting verdict</source>
        <translation>결과 대기 중</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>성공</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>실패</translation>
    </message>
    <message>
        <source>unreachable</source>
        <translation>응답 없음</translation>
    </message>
    <message>
        <source>no connection</source>
        <translation>연결 안 됨</translation>
    </message>
    <message>
        <source>link lost</source>
        <translation>연결 끊김</translation>
    </message>
    <message>
        <source>no verdict</source>
        <translation>결과 없음</translation>
    </message>
    <message>
        <source>sent, verdict unknown</source>
        <translation>전송 완료, 결과 미확인</translation>
    </message>
    <message>
        <source>early OK (not an OK)</source>
        <translation>수신 전 성공 응답(실패 처리)</translation>
    </message>
    <message>
        <source>file changed</source>
        <translation>파일 바뀜</translation>
    </message>
    <message>
        <source>busy</source>
        <translation>사용 중</translation>
    </message>
    <message>
        <source>already current</source>
        <translation>이미 최신</translation>
    </message>
    <message>
        <source>not started</source>
        <translation>전송 보류</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>중단됨</translation>
    </message>
    <message>
        <source>reachable</source>
        <translation>응답함</translation>
    </message>
    <message>
        <source>the register answered FAIL (%1)</source>
        <translation>포스가 실패로 응답함(%1)</translation>
    </message>
    <message>
        <source>the register answered with the other kind of upload&apos;s verdict (%1)</source>
        <translation>포스가 다른 종류의 전송 결과로 응답함(%1)</translation>
    </message>
    <message>
        <source>could not connect: %1</source>
        <translation>연결 실패: %1</translation>
    </message>
    <message>
        <source>no answer to the connection in time</source>
        <translation>제한 시간 안에 연결 응답 없음</translation>
    </message>
    <message>
        <source>the register closed the connection before it asked for the file</source>
        <translation>포스가 파일을 요청하기 전에 연결을 닫음</translation>
    </message>
    <message>
        <source>the connection broke before the register asked for the file: %1</source>
        <translation>포스가 파일을 요청하기 전에 연결이 끊김: %1</translation>
    </message>
    <message>
        <source>the register did not ask for the file</source>
        <translation>포스가 파일을 요청하지 않음</translation>
    </message>
    <message>
        <source>the register closed the connection after %1 of the file</source>
        <translation>파일 %1 전송 후 포스가 연결을 닫음</translation>
    </message>
    <message>
        <source>the connection broke after %1 of the file: %2</source>
        <translation>파일 %1 전송 후 연결이 끊김: %2</translation>
    </message>
    <message>
        <source>the file stood still too long</source>
        <translation>전송이 너무 오래 멈춤</translation>
    </message>
    <message>
        <source>the file could not be read: %1</source>
        <translation>파일을 읽을 수 없음: %1</translation>
    </message>
    <message>
        <source>the register had the whole file, then closed without a verdict</source>
        <translation>포스가 파일을 모두 받은 뒤 결과 없이 연결을 닫음</translation>
    </message>
    <message>
        <source>the connection broke after the whole file, before a verdict: %1</source>
        <translation>파일을 모두 보낸 뒤 결과 전에 연결이 끊김: %1</translation>
    </message>
    <message>
        <source>the register asked for the file again; it is never sent twice</source>
        <translation>포스가 파일을 다시 요청함(파일은 두 번 보내지 않음)</translation>
    </message>
    <message>
        <source>no verdict came in time</source>
        <translation>제한 시간 안에 결과가 오지 않음</translation>
    </message>
    <message>
        <source>the register said OK (%1) before it had the whole file</source>
        <translation>포스가 파일을 모두 받기 전에 성공(%1)으로 응답함(실패 처리)</translation>
    </message>
    <message>
        <source>another program or window is uploading to this register</source>
        <translation>다른 프로그램이나 창에서 전송 중</translation>
    </message>
    <message>
        <source>the record says it already has this very file</source>
        <translation>기록상 이미 같은 파일이 있음</translation>
    </message>
    <message>
        <source>cancelled before it began</source>
        <translation>시작 전에 취소됨</translation>
    </message>
    <message>
        <source>the first register did not answer OK</source>
        <translation>먼저 보낸 포스가 성공으로 응답하지 않음</translation>
    </message>
    <message>
        <source>stopped before the whole file had gone</source>
        <translation>파일을 모두 보내기 전에 중지됨</translation>
    </message>
    <message>
        <source>stopped after the whole file had gone; the register may be writing it</source>
        <translation>파일을 모두 보낸 뒤 중지됨(포스가 저장 중일 수 있음)</translation>
    </message>
    <message>
        <source>%1 (%2 tries)</source>
        <translation>%1(%2번 시도)</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>포스</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>주소</translation>
    </message>
    <message>
        <source>State</source>
        <translation>상태</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>진행률</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>전송량</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>속도</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>시간</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>사유</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%2 %1대</translation>
    </message>
    <message>
        <source>verdict unknown</source>
        <translation>결과 미확인</translation>
    </message>
    <message>
        <source>connection refused</source>
        <translation>연결 거부됨</translation>
    </message>
    <message>
        <source>no route to the register</source>
        <translation>포스로 가는 경로 없음</translation>
    </message>
    <message>
        <source>the network is unreachable</source>
        <translation>네트워크에 연결할 수 없음</translation>
    </message>
    <message>
        <source>the network is down</source>
        <translation>네트워크가 꺼져 있음</translation>
    </message>
    <message>
        <source>the register is down</source>
        <translation>포스가 꺼져 있음</translation>
    </message>
    <message>
        <source>timed out</source>
        <translation>시간 초과</translation>
    </message>
    <message>
        <source>connection reset by the register</source>
        <translation>포스가 연결을 끊음</translation>
    </message>
    <message>
        <source>connection aborted</source>
        <translation>연결이 중단됨</translation>
    </message>
    <message>
        <source>the connection is closed</source>
        <translation>연결이 닫힘</translation>
    </message>
    <message>
        <source>this PC has no address for the shop network</source>
        <translation>이 PC에 매장 네트워크 주소가 없음</translation>
    </message>
    <message>
        <source>no such file or folder</source>
        <translation>파일이나 폴더가 없음</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>권한 없음</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>폴더임</translation>
    </message>
    <message>
        <source>no space left on the disk</source>
        <translation>디스크 공간 부족</translation>
    </message>
    <message>
        <source>disk quota exceeded</source>
        <translation>디스크 할당량 초과</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>읽기 전용 디스크</translation>
    </message>
    <message>
        <source>input/output error</source>
        <translation>입출력 오류</translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation>메모리 부족</translation>
    </message>
    <message>
        <source>too many open files</source>
        <translation>열린 파일이 너무 많음</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>다른 프로그램</translation>
    </message>
    <message>
        <source>pid %1</source>
        <translation>PID %1</translation>
    </message>
    <message>
        <source>account %1</source>
        <translation>계정 %1</translation>
    </message>
    <message>
        <source>%1 is uploading to this register</source>
        <translation>%1에서 전송 중</translation>
    </message>
    <message>
        <source>%1 (%2) is uploading to this register</source>
        <translation>%1(%2)에서 전송 중</translation>
    </message>
    <message>
        <source>its lock cannot be taken (%1: %2); nothing was sent</source>
        <translation>잠금을 걸 수 없음 (%1: %2). 전송하지 않음</translation>
    </message>
    <message>
        <source>had the whole file last time but gave no verdict; it may be writing its flash (ticking it by hand sends it)</source>
        <translation>지난번에 파일을 모두 받고 결과를 알리지 않음. 플래시에 저장 중일 수 있음(직접 선택하면 보냄)</translation>
    </message>
    <message>
        <source>its last upload, by %1 (%2), had the whole file but gave no verdict; it may be writing its flash (ticking it by hand sends it)</source>
        <translation>%1(%2)의 지난번 전송에서 파일을 모두 받고 결과를 알리지 않음. 플래시에 저장 중일 수 있음(직접 선택하면 보냄)</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1분 %2초</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1시간 %2분</translation>
    </message>
    <message>
        <source>at most %1, %2:%3 left</source>
        <translation>최대 %1, 남은 %2:%3</translation>
    </message>
    <message>
        <source>Register %1, %2</source>
        <translation>포스 %1, %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>%1 MiB/s</source>
        <translation>%1 MiB/s</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1분</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>its start could not be written to the record (%1), so nothing was sent</source>
        <translation>기록 파일에 시작을 쓰지 못해(%1) 아무것도 보내지 않음</translation>
    </message>
    <message>
        <source>never updated here</source>
        <translation>이 PC에서 업데이트한 적 없음</translation>
    </message>
    <message>
        <source>may be flashing</source>
        <translation>플래시에 저장 중일 수 있음</translation>
    </message>
    <message>
        <source>Holds</source>
        <translation>보유 파일</translation>
    </message>
    <message>
        <source>SHA-256 %1</source>
        <translation>SHA-256 %1</translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation>%1 (%2바이트)</translation>
    </message>
    <message>
        <source>sent by %1</source>
        <translation>보낸 프로그램: %1</translation>
    </message>
    <message>
        <source>sent by %1 (%2)</source>
        <translation>보낸 프로그램: %1 (%2)</translation>
    </message>
    <message numerus="yes">
        <source>%n other pictures, not this one</source>
        <translation>
            <numerusform>다른 이미지 %n개 (이 이미지는 없음)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n pictures: %1</source>
        <translation>
            <numerusform>이미지 %n개: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>last upload failed</source>
        <translation>마지막 전송 실패</translation>
    </message>
    <message>
        <source>last upload has no result</source>
        <translation>마지막 전송 결과 없음</translation>
    </message>
    <message>
        <source>record not readable</source>
        <translation>기록 파일을 읽을 수 없음</translation>
    </message>
    <message>
        <source>holds %1</source>
        <translation>보유: %1</translation>
    </message>
    <message>
        <source>Its last upload has no result: it is under way, or was cut off.</source>
        <translation>마지막 전송에 결과가 없습니다. 진행 중이거나 중간에 끊겼습니다.</translation>
    </message>
    <message>
        <source>Its last upload did not succeed: %1.</source>
        <translation>마지막 전송이 성공하지 못했습니다: %1.</translation>
    </message>
    <message>
        <source>Last upload: %1</source>
        <translation>마지막 전송: %1</translation>
    </message>
    <message>
        <source>Held before: %1</source>
        <translation>이전 보유: %1</translation>
    </message>
    <message>
        <source>Holds: %1</source>
        <translation>보유: %1</translation>
    </message>
    <message>
        <source>An upload by %1 had the whole file but gave no verdict, and runs since held it back: it may be writing its flash.</source>
        <translation>%1의 전송에서 파일을 모두 받았지만 결과를 보내지 않아, 그 뒤의 전송에서 보류되었습니다. 플래시에 저장 중일 수 있습니다.</translation>
    </message>
    <message>
        <source>Its last upload, by %1, had the whole file but gave no verdict: it may be writing its flash, and holds either that file or what it held before.</source>
        <translation>마지막 전송(%1)에서 파일을 모두 받았지만 결과를 보내지 않았습니다. 플래시에 저장 중일 수 있으며, 그 파일과 이전 파일 중 하나를 보유합니다.</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>Page %1 of %2</source>
        <translation>%2쪽 중 %1쪽</translation>
    </message>
    <message>
        <source>QALDREN Update Report</source>
        <translation>QALDREN 업데이트 보고서</translation>
    </message>
    <message>
        <source>Registers</source>
        <translation>포스</translation>
    </message>
    <message>
        <source>registers 1 to 32 (no shop file)</source>
        <translation>포스 1~32 (매장 설정 파일 없음)</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>종류</translation>
    </message>
    <message>
        <source>application</source>
        <translation>응용 프로그램</translation>
    </message>
    <message>
        <source>picture</source>
        <translation>이미지</translation>
    </message>
    <message>
        <source>check only; nothing was sent</source>
        <translation>연결 확인만 함. 전송한 파일 없음</translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>경로</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>크기</translation>
    </message>
    <message>
        <source>%1 bytes (%2)</source>
        <translation>%1바이트 (%2)</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>%1 (after %2)</source>
        <translation>%1 (소요 %2)</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>컴퓨터</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>계정</translation>
    </message>
    <message>
        <source>Totals</source>
        <translation>합계</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>결과</translation>
    </message>
    <message>
        <source>Time per register</source>
        <translation>포스별 소요 시간</translation>
    </message>
    <message>
        <source>retried</source>
        <translation>다시 보냄</translation>
    </message>
    <message>
        <source>held back</source>
        <translation>전송 보류</translation>
    </message>
    <message>
        <source>earlier run</source>
        <translation>이전 전송 결과</translation>
    </message>
    <message>
        <source>This run</source>
        <translation>이번 전송</translation>
    </message>
    <message>
        <source>%1, %2, %3 (each marked in the table)</source>
        <translation>%1, %2, %3 (표에 각각 표시)</translation>
    </message>
    <message numerus="yes">
        <source>%n registers retried</source>
        <translation>
            <numerusform>다시 보낸 포스 %n대</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n held back as they may be writing their flash</source>
        <translation>
            <numerusform>플래시에 저장 중일 수 있어 전송 보류한 포스 %n대</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n as an earlier run of this file left them</source>
        <translation>
            <numerusform>이 파일의 이전 전송 결과 그대로인 포스 %n대</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SeveralRegistersDlg</name>
    <message>
        <source>QALDREN Update Several Registers</source>
        <translation>QALDREN 여러 포스 업데이트</translation>
    </message>
    <message>
        <source>&amp;Application</source>
        <translation>응용 프로그램(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Picture</source>
        <translation>이미지(&amp;P)</translation>
    </message>
    <message>
        <source>Choose &amp;File...</source>
        <translation>파일 선택(&amp;F)...</translation>
    </message>
    <message>
        <source>No file chosen</source>
        <translation>선택한 파일 없음</translation>
    </message>
    <message>
        <source>Re&amp;gisters:</source>
        <translation>포스(&amp;G):</translation>
    </message>
    <message>
        <source>Check &amp;Registers</source>
        <translation>연결 확인(&amp;R)</translation>
    </message>
    <message>
        <source>Select A&amp;ll</source>
        <translation>모두 선택(&amp;L)</translation>
    </message>
    <message>
        <source>Select &amp;None</source>
        <translation>선택 해제(&amp;N)</translation>
    </message>
    <message>
        <source>Select Fa&amp;iled</source>
        <translation>실패만 선택(&amp;I)</translation>
    </message>
    <message>
        <source>&amp;One register first</source>
        <translation>1대 먼저 시험 전송(&amp;O)</translation>
    </message>
    <message>
        <source>Forc&amp;e</source>
        <translation>강제 전송(&amp;E)</translation>
    </message>
    <message>
        <source>Send even to registers whose record says they already have this very file</source>
        <translation>기록상 이미 같은 파일이 있는 포스에도 전송합니다</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>시작(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>취소(&amp;C)</translation>
    </message>
    <message>
        <source>Re&amp;try Failed</source>
        <translation>실패한 포스 다시 보내기(&amp;T)</translation>
    </message>
    <message>
        <source>Kind:</source>
        <translation>종류:</translation>
    </message>
    <message>
        <source>The shop file %1 cannot be read: %2. No register is selected.</source>
        <translation>매장 설정 파일을 읽을 수 없습니다: %1 (%2). 선택된 포스가 없습니다.</translation>
    </message>
    <message>
        <source>The shop file %1, line %2 (&quot;%3&quot;): each line starts with a register number from 1 to 32. Mend the file; until then no register is selected.</source>
        <translation>매장 설정 파일 %1, %2번째 줄(&quot;%3&quot;): 각 줄은 1부터 32까지의 포스 번호로 시작해야 합니다. 파일을 고치십시오. 그때까지 선택된 포스가 없습니다.</translation>
    </message>
    <message>
        <source>The shop file %1, line %2 (&quot;%3&quot;): register %4 is listed twice. Mend the file; until then no register is selected.</source>
        <translation>매장 설정 파일 %1, %2번째 줄(&quot;%3&quot;): 포스 %4번이 두 번 나옵니다. 파일을 고치십시오. 그때까지 선택된 포스가 없습니다.</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>파일을 열 수 없습니다: %1 (%2)</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>일반 파일이 아닙니다: %1</translation>
    </message>
    <message>
        <source>%1 has 4 GiB or more; a register takes files under 4 GiB.</source>
        <translation>4 GiB 이상인 파일입니다: %1. 포스는 4 GiB 미만의 파일만 받습니다.</translation>
    </message>
    <message>
        <source>The application file %1 is empty: a register would be left with no program.</source>
        <translation>응용 프로그램 파일이 비어 있습니다: %1. 전송하면 포스에 프로그램이 없게 됩니다.</translation>
    </message>
    <message>
        <source>The application file must be named exactly qaldren or QALDREN, not &quot;%1&quot;.</source>
        <translation>응용 프로그램 파일 이름은 정확히 qaldren 또는 QALDREN이어야 합니다. 선택한 이름: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The picture&apos;s name &quot;%1&quot; has characters outside code page 949.</source>
        <translation>이미지 파일 이름 &quot;%1&quot;에 코드 페이지 949에 없는 문자가 있습니다.</translation>
    </message>
    <message>
        <source>The picture&apos;s name &quot;%1&quot; has %2 bytes in code page 949; at most 19 fit.</source>
        <translation>이미지 파일 이름 &quot;%1&quot;: 코드 페이지 949로 %2바이트입니다. 최대 19바이트까지 됩니다.</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>파일을 읽을 수 없습니다: %1 (%2)</translation>
    </message>
    <message>
        <source>%1 kept changing while it was read. Choose it again once it is written.</source>
        <translation>읽는 동안 파일이 계속 바뀌었습니다: %1. 파일 쓰기가 끝나면 다시 선택하십시오.</translation>
    </message>
    <message>
        <source>Not enough memory to read %1.</source>
        <translation>파일을 읽을 메모리가 부족합니다: %1</translation>
    </message>
    <message>
        <source>Choose the application</source>
        <translation>응용 프로그램 선택</translation>
    </message>
    <message>
        <source>Choose the picture</source>
        <translation>이미지 선택</translation>
    </message>
    <message>
        <source>Choose the file to send first.</source>
        <translation>먼저 전송할 파일을 선택하십시오.</translation>
    </message>
    <message>
        <source>Select the registers to update first.</source>
        <translation>먼저 업데이트할 포스를 선택하십시오.</translation>
    </message>
    <message>
        <source>Cancelled before anything was sent</source>
        <translation>전송 전에 취소됨</translation>
    </message>
    <message>
        <source>Cannot write the record %1: %2</source>
        <comment>record</comment>
        <translation>기록 파일에 쓸 수 없습니다: %1 (%2)</translation>
    </message>
    <message>
        <source>Checking the registers...</source>
        <translation>포스 연결 확인 중...</translation>
    </message>
    <message>
        <source>Nothing to do</source>
        <translation>할 일 없음</translation>
    </message>
    <message>
        <source> (the record could not be written: %1)</source>
        <comment>record</comment>
        <translation> (기록 파일에 쓰지 못함: %1)</translation>
    </message>
    <message>
        <source>Reading %1... %2%</source>
        <translation>%1 읽는 중... %2%</translation>
    </message>
    <message>
        <source>Sends %1 again to the registers it failed on</source>
        <translation>실패한 포스에 다시 보냅니다: %1</translation>
    </message>
    <message>
        <source>Uploads are under way. Cancel them and close the window?</source>
        <translation>전송 중입니다. 전송을 취소하고 창을 닫을까요?</translation>
    </message>
    <message>
        <source>Update Several Registers(&amp;U)...</source>
        <translation>여러 포스 업데이트(&amp;U)...</translation>
    </message>
    <message>
        <source>Sa&amp;ve Report...</source>
        <translation>보고서 저장(&amp;V)...</translation>
    </message>
    <message>
        <source>Line %1 of the record %2 could not be read and was skipped.</source>
        <translation>기록 파일 %2의 %1번째 줄을 읽을 수 없어 건너뛰었습니다.</translation>
    </message>
    <message>
        <source>Cannot read the record %1: %2</source>
        <translation>기록 파일을 읽을 수 없습니다: %1 (%2)</translation>
    </message>
    <message>
        <source>%1 lines of the record %2 could not be read and were skipped; the first is line %3.</source>
        <translation>기록 파일 %2에서 읽을 수 없는 줄 %1개를 건너뛰었습니다. 첫 줄은 %3번째 줄입니다.</translation>
    </message>
    <message>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
    <message>
        <source>Save Report</source>
        <translation>보고서 저장</translation>
    </message>
    <message>
        <source>PDF files (*.pdf)</source>
        <translation>PDF 파일 (*.pdf)</translation>
    </message>
    <message>
        <source>The report could not be written to %1: %2</source>
        <translation>보고서를 저장할 수 없습니다: %1 (%2)</translation>
    </message>
    <message>
        <source>Selected register</source>
        <translation>선택한 포스</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message numerus="yes">
        <source>Registers %1 were held back: they may be writing their flash (ticking them by hand or Force sends them).</source>
        <translation>
            <numerusform>전송 보류한 포스: %1. 플래시에 저장 중일 수 있습니다(직접 선택하거나 강제 전송하면 보냅니다).</numerusform>
        </translation>
    </message>
    <message>
        <source>The shop file %1 names no register: each line starts with a register number from 1 to 32. Mend the file; until then no register is selected.</source>
        <translation>매장 설정 파일 %1: 포스가 하나도 없습니다. 각 줄은 1부터 32까지의 포스 번호로 시작해야 합니다. 파일을 고치십시오. 그때까지 선택된 포스가 없습니다.</translation>
    </message>
    <message>
        <source>Only root and the members of the group %1 may update registers on this computer, and account %2 is not one. An administrator adds it with &quot;adduser %2 %1&quot;; then log in again. Nothing was sent.</source>
        <translation>이 컴퓨터에서는 root와 그룹 %1의 구성원만 포스를 업데이트할 수 있습니다. 계정 %2: 구성원이 아닙니다. 관리자가 &quot;adduser %2 %1&quot; 명령으로 추가한 뒤 다시 로그인하십시오. 아무것도 보내지 않았습니다.</translation>
    </message>
    <message numerus="yes">
        <source>Sending %1 to %n registers...</source>
        <translation>
            <numerusform>포스 %n대에 전송 중: %1</numerusform>
        </translation>
    </message>
</context>
</TS>
